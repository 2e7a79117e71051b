/*
 * Replaces a file with a copy that carries the new BPM and key tags. The original is not written
 * to: its fingerprint is checked, the copy is made, edited and synced, the fingerprint is checked
 * again, and only then does a rename swap the two. A failure before the rename returns early, and
 * the destructor of `TagCopy` removes the copy.
 */
#include "collection/tag_write.h"

#include <cmath>
#include <fcntl.h>
#include <system_error>

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include "collection/keys.h"
#include "collection/scan.h"
#include "failure/try.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

// The copy is removed unless it replaced the file.
class TagCopy {
public:
    explicit TagCopy(fs::path path) : m_path(std::move(path)) {}
    ~TagCopy() {
        std::error_code ignored;
        if (!m_kept) fs::remove(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }
    void keep() { m_kept = true; }

private:
    fs::path m_path;
    bool m_kept = false;
};

Failure unwritten(std::string_view why) { return fail(500, "No se pudieron escribir las etiquetas: " + std::string(why)); }

// A missing file gives a 500; a fingerprint that differs or cannot be computed gives a 409, so a
// file that cannot be read counts as changed.
Result<void> still_analysed(const fs::path& file, const std::string& expected_hash) {
    std::error_code error;
    auto size = fs::file_size(file, error);
    if (error) return std::unexpected(unwritten("el archivo no está."));
    auto hash = hash_prefix(file, static_cast<std::int64_t>(size));
    if (!hash || *hash != expected_hash) return std::unexpected(fail(409, "El archivo cambió desde su análisis."));
    return {};
}

}  // namespace

Result<void> write_tags(const fs::path& file, const std::string& expected_hash, std::optional<double> bpm,
                        std::optional<std::string> camelot) {
    TRY(still_analysed(file, expected_hash));
    std::error_code error;
    // The copy sits in the file's own folder because a rename replaces a file in one step only
    // within one filesystem. The guard exists before the copying starts, so a half-made copy is
    // removed too.
    TagCopy copy(file.parent_path() / (".tracknest-tags-" + platform::random_alnum(6) + ".part"));
    fs::copy_file(file, copy.path(), fs::copy_options::none, error);
    if (error) return std::unexpected(unwritten("no se pudo copiar."));
    // The rename puts the copy's own mode in place of the file's, so the mode is carried over
    // first.
    auto mode = fs::status(file, error).permissions();
    if (error) return std::unexpected(unwritten("el archivo no está."));
    fs::permissions(copy.path(), mode, error);
    {
        TagLib::FileRef ref(copy.path().c_str(), false);
        if (ref.isNull() || ref.file() == nullptr) return std::unexpected(unwritten("formato no admitido."));
        // `setProperties` takes the whole set and drops what is not in it, so the existing
        // properties are read first and only BPM and key are replaced. A BPM of 127.6 is written
        // as "128".
        TagLib::PropertyMap properties = ref.file()->properties();
        // The strict TBPM form is a whole number; DJ software reads that too.
        if (bpm) properties.replace("BPM", TagLib::StringList(TagLib::String(std::to_string(std::lround(*bpm)))));
        if (camelot) {
            auto key = musical_key(*camelot);
            // A code that `musical_key` answers with empty text leaves the file's key tag as it
            // was.
            if (!key.empty()) properties.replace("INITIALKEY", TagLib::StringList(TagLib::String(key, TagLib::String::UTF8)));
        }
        ref.file()->setProperties(properties);
        if (!ref.file()->save()) return std::unexpected(unwritten("no se pudo guardar."));
    }
    // TagLib has closed the copy; its bytes reach the disk before the rename makes it the file.
    platform::UniqueFd written(::open(copy.path().c_str(), O_RDONLY | O_CLOEXEC));
    if (!written || !platform::full_sync(written)) return std::unexpected(unwritten("no se pudo sincronizar."));
    // Looked at again: a change made while the copy was written is the member's, and it stays.
    TRY(still_analysed(file, expected_hash));
    fs::rename(copy.path(), file, error);
    if (error) return std::unexpected(unwritten("no se pudo reemplazar."));
    copy.keep();
    (void)platform::sync_folder(file.parent_path());
    return {};
}
