#include "updates/install.h"

#include <sys/stat.h>

#include "platform/files.h"
#include "platform/programs.h"
#include "platform/tree_writer.h"
#include "updates/exchange.h"
#include "updates/bundle.h"
#include "updates/unpack.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view install_failed = "No se pudo verificar o instalar la actualización.";
// The small program that exchanges the bundle with rights the member lacks.
constexpr std::string_view swap_helper_file = "libexec/tracknest-swap";

enum SwapStatus { Swapped = 0, Refused = 1, NoRights = 2, Failed = 3, KeptBackup = 4 };

std::string fresh_prefix(const fs::path& bundle) { return "." + bundle.filename().string() + ".new-"; }

// Removes the temporary folders on every way out, except a backup that still holds the only copy
// of the old bundle.
class Leftovers {
public:
    explicit Leftovers(fs::path fresh) : m_fresh(std::move(fresh)) {}
    Leftovers(const Leftovers&) = delete;
    Leftovers& operator=(const Leftovers&) = delete;
    ~Leftovers() {
        platform::remove_tree(m_fresh);
        if (!m_keep_backup) platform::remove_tree(backup_path(m_fresh));
    }
    void keep_backup() { m_keep_backup = true; }

private:
    fs::path m_fresh;
    bool m_keep_backup = false;
};

bool is_real_folder(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

bool holds_marker(const fs::path& folder) {
    std::error_code error;
    return fs::symlink_status(folder / bundle_marker, error).type() == fs::file_type::regular;
}

bool is_program(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

Result<void> swap_with_rights(const fs::path& bundle, const fs::path& fresh, const InstallTools& tools) {
    auto helper = tools.swap_helper.empty() ? bundle / swap_helper_file : tools.swap_helper;
    if (!is_program(helper)) return std::unexpected(fail(0, install_failed).because("no swap helper in the bundle"));
    auto argv = tools.elevate;
    argv.insert(argv.end(), {helper.string(), bundle.string(), fresh.string()});
    auto status = platform::run_program(argv);
    if (!status || *status != Swapped) return std::unexpected(fail(0, install_failed).because(status ? "swap helper ended with " + std::to_string(*status) : cause_of("run the swap helper", status.error())));
    return {};
}

}  // namespace

int swap_and_clean(platform::FolderMoves& moves, const fs::path& bundle, const fs::path& fresh) {
    auto old = exchange_bundle(moves, bundle, fresh);
    if (!old) {
        switch (old.error()) {
        case ExchangeError::NoRights: return NoRights;
        case ExchangeError::KeptBackup: return KeptBackup;
        case ExchangeError::Failed: return Failed;
        }
    }
    // The new names must be on the disk before the old tree goes, or a crash could leave neither.
    (void)platform::sync_folder(bundle.parent_path());
    (void)platform::touch(bundle);
    platform::remove_tree(*old);
    return Swapped;
}

bool swap_arguments_valid(const fs::path& bundle, const fs::path& fresh) {
    if (!bundle.is_absolute() || !fresh.is_absolute()) return false;
    if (bundle != bundle.lexically_normal() || fresh != fresh.lexically_normal()) return false;
    if (!bundle.has_filename() || bundle.parent_path() == bundle.root_path()) return false;
    if (fresh.parent_path() != bundle.parent_path()) return false;
    auto name = fresh.filename().string();
    auto prefix = fresh_prefix(bundle);
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) return false;
    return is_real_folder(bundle) && is_real_folder(fresh) && holds_marker(bundle) && holds_marker(fresh);
}

Result<void> install_package(std::span<const std::byte> verified_package, const fs::path& bundle,
                             const InstallTools& tools) {
    const auto failed = [](std::string_view step) { return std::unexpected(fail(0, install_failed).because(step)); };
    auto fresh = platform::make_temp_folder(bundle.parent_path(), fresh_prefix(bundle));
    if (!fresh) return failed("make the new bundle folder");
    Leftovers leftovers(*fresh);

    auto writer = platform::TreeWriter::open(*fresh);
    if (!writer) return failed("open the new bundle folder");
    if (!unpack_package(verified_package, *writer)) return failed("unpack the package");
    // A tree without the marker would no longer be updatable, one without the executable could
    // not be restarted: either would leave the member worse off than the old release.
    if (!writer->has_regular_file(bundle_marker)) return failed("the package holds no bundle marker");
    if (!tools.executable.empty() && !writer->has_regular_file(tools.executable)) return failed("the package holds no program");
    // The new folder was made owner-only; the bundle keeps the access it had.
    std::error_code error;
    fs::permissions(*fresh, fs::status(bundle, error).permissions(), error);
    if (error) return failed(cause_of("copy the bundle's permissions", error));
    if (!writer->sync()) return failed("sync the new bundle");

    switch (swap_and_clean(tools.moves, bundle, *fresh)) {
    case Swapped: return {};
    case NoRights: return swap_with_rights(bundle, *fresh, tools);
    case KeptBackup: leftovers.keep_backup(); return failed("exchange failed, the backup is kept");
    default: return failed("exchange the bundle");
    }
}
