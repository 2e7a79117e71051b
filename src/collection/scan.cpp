/*
 * Compares the download folder with what the index lists and hands the index the differences. scan
 * takes the known files from the index, scan_changes walks the folder and sorts what it finds into
 * touched, replaced, renamed, added and removed, and index.apply stores the result. Files are
 * matched by path first, and hash_prefix runs only for those whose size or mtime differ or whose
 * path is new. New paths are then paired with vanished files by size and hash, which is how a
 * moved file keeps its id.
 */
#include "collection/scan.h"

#include <array>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <unordered_map>

#include <sodium.h>

#include "failure/try.h"

namespace {

namespace fs = std::filesystem;

// How much of each end of a file is hashed: one of up to 128 KiB is read whole, a longer one only
// at its two ends.
constexpr std::size_t hashed_edge = 64 * 1024;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct DiskFile {
    std::string path;
    std::int64_t size;
    std::int64_t mtime_ns;
};

// The count starts at the file clock's own epoch, so it serves only for comparison with values
// taken the same way. It means nothing when `error` is set, which the caller must check first.
std::int64_t mtime_of(const fs::directory_entry& entry, std::error_code& error) {
    auto time = entry.last_write_time(error);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

Result<std::vector<DiskFile>> list_folder(const fs::path& folder) {
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return std::unexpected(fail(500, "No se pudo leer la carpeta de descargas."));
    std::vector<DiskFile> files;
    for (auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(error)) {
        if (error) break;
        const auto& entry = *walk;
        auto name = entry.path().filename().string();
        // Hidden names include the temporary files of exports still being written. A hidden folder
        // is not entered at all.
        if (name.starts_with(".")) {
            if (entry.is_directory(error)) walk.disable_recursion_pending();
            continue;
        }
        // Links are left out: the index serves only files that lie in the folder itself.
        if (entry.is_symlink(error) || !entry.is_regular_file(error) || !is_audio_name(entry.path())) continue;
        auto size = entry.file_size(error);
        // A file that vanished or cannot be examined is skipped alone: the next successful
        // increment clears the error, so it does not fail the whole listing.
        if (error) continue;
        auto mtime = mtime_of(entry, error);
        if (error) continue;
        files.push_back({entry.path().lexically_relative(folder).generic_string(), static_cast<std::int64_t>(size), mtime});
    }
    // What remains here is a failed step of the walk. A partial list must not be returned, since
    // scan_changes would take the files it lacks for removed ones.
    if (error) return std::unexpected(fail(500, "No se pudo leer la carpeta de descargas."));
    return files;
}

}  // namespace

bool is_audio_name(const fs::path& name) {
    static constexpr std::array<std::string_view, 11> extensions{".mp3", ".wav",  ".aif", ".aiff", ".flac", ".m4a",
                                                                  ".aac", ".ogg", ".opus", ".alac", ".wma"};
    auto extension = lower(name.extension().string());
    for (auto known : extensions)
        if (extension == known) return true;
    return false;
}

Result<std::string> hash_prefix(const fs::path& file, std::int64_t size) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(fail(500, "No se pudo abrir " + file.filename().string()));
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 16);
    auto size_text = std::to_string(size);
    // The size goes in first, so files with equal ends but different lengths hash differently.
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(size_text.data()), size_text.size());
    std::array<char, hashed_edge> buffer;
    auto take = [&](std::int64_t from, std::size_t count) {
        in.seekg(from);
        in.read(buffer.data(), static_cast<std::streamsize>(count));
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    };
    auto edge = static_cast<std::int64_t>(hashed_edge);
    take(0, static_cast<std::size_t>(std::min(size, edge)));
    // The tail starts no earlier than the first block's end, so no byte is hashed twice. For
    // 100000 bytes it is 34464 bytes from 65536; for 200000 bytes, 65536 bytes from 134464.
    if (size > edge) take(std::max(edge, size - edge), static_cast<std::size_t>(std::min(edge, size - edge)));
    if (in.bad()) return std::unexpected(fail(500, "No se pudo leer " + file.filename().string()));
    std::array<unsigned char, 16> digest;
    crypto_generichash_final(&state, digest.data(), digest.size());
    std::array<char, 33> hex;
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    return std::string(hex.data(), 32);
}

Result<ScanChanges> scan_changes(const fs::path& folder, const std::vector<KnownFile>& known) {
    auto disk = TRY(list_folder(folder));
    std::unordered_map<std::string, const KnownFile*> by_path;
    for (const auto& file : known) by_path.emplace(file.path, &file);

    ScanChanges changes;
    std::vector<FoundFile> fresh;
    std::unordered_map<std::int64_t, bool> seen;
    for (const auto& file : disk) {
        auto at = by_path.find(file.path);
        if (at != by_path.end()) {
            const KnownFile& old = *at->second;
            // Marked before hashing, so a file that is listed but cannot be read is not reported
            // as removed.
            seen[old.id] = true;
            if (old.size == file.size && old.mtime_ns == file.mtime_ns) continue;
            auto hash = hash_prefix(folder / file.path, file.size);
            if (!hash) continue;  // gone or unreadable meanwhile: the next scan sees it
            FoundFile found{file.path, file.size, file.mtime_ns, *hash};
            if (old.size == file.size && old.hash == *hash) changes.touched.emplace_back(old.id, std::move(found));
            else changes.replaced.emplace_back(old.id, std::move(found));
            continue;
        }
        auto hash = hash_prefix(folder / file.path, file.size);
        if (hash) fresh.push_back({file.path, file.size, file.mtime_ns, *hash});
    }

    // A file that left one name and a file with its content under a new name are one file moved.
    std::multimap<std::pair<std::int64_t, std::string>, std::int64_t> missing;
    for (const auto& file : known)
        if (!seen.contains(file.id)) missing.emplace(std::pair(file.size, file.hash), file.id);
    for (auto& file : fresh) {
        auto at = missing.find(std::pair(file.size, file.hash));
        if (at == missing.end()) {
            changes.added.push_back(std::move(file));
            continue;
        }
        changes.renamed.emplace_back(at->second, std::move(file));
        // Each missing entry serves one new file: if two copies vanished and one appears, one id
        // is renamed and the other removed.
        missing.erase(at);
    }
    for (auto& [content, id] : missing) changes.removed.push_back(id);
    return changes;
}

Result<ScanChanges> scan(const fs::path& folder, Index& index, std::string_view today) {
    auto known = TRY(index.known());
    auto changes = TRY(scan_changes(folder, known));
    TRY(index.apply(changes, today));
    return changes;
}

// The local date, as in "2031-04-09"; its ten characters and the terminator fit the array.
std::string today_text() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::array<char, 16> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%d", &local);
    return text.data();
}
