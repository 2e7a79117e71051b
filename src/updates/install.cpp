#include "updates/install.h"

#include "platform/files.h"
#include "platform/folder_at.h"
#include "platform/programs.h"
#include "updates/elevated.h"
#include "updates/exchange.h"
#include "updates/new_tree.h"
#include "updates/sweep.h"

namespace fs = std::filesystem;
using platform::EntryInfo;

namespace {

constexpr std::string_view install_failed = "No se pudo verificar o instalar la actualización.";

// `step` names what went wrong for the failure log; the member sees only the install message.
auto failed(std::string_view step) { return std::unexpected(fail(0, install_failed).because(step)); }

bool is_program(const fs::path& path) {
    auto folder = platform::open_folder_nofollow(path.parent_path());
    if (!folder) return false;
    auto info = platform::entry_info(*folder, path.filename().native());
    return info && info->type == EntryInfo::Type::Regular && (info->mode & 0100) != 0;
}

// The whole install by the bundle's own helper, with the rights the elevation program grants.
Result<void> install_with_rights(const CheckedPackage& package, const fs::path& bundle, const InstallTools& tools) {
    auto helper = bundle / swap_helper_file;
    if (!tools.elevate.is_absolute()) return failed("the elevation program is no absolute path");
    if (!is_program(helper)) return failed("no swap helper in the bundle");
    auto status = platform::run_program_with_input(
        {tools.elevate.string(), helper.string(), std::string(package.version), std::string(package.signature)},
        package.file);
    if (!status) return failed(cause_of("run the swap helper", status.error()));
    if (*status != Swapped) return failed("the swap helper ended with " + std::to_string(*status));
    return {};
}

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

}  // namespace

Result<void> install_package(const CheckedPackage& package, const fs::path& bundle, const InstallTools& tools) {
    if (!bundle.is_absolute() || !bundle.has_filename()) return failed("the bundle path is not absolute");
    auto parent = platform::open_folder_nofollow(bundle.parent_path());
    if (!parent) return failed("open the bundle's parent folder");
    const std::string name = bundle.filename().native();
    sweep_stale_folders(*parent, name);
    auto info = platform::entry_info(*parent, name);
    if (!info || info->type != EntryInfo::Type::Folder) return failed("the bundle is no folder");
    // A tree the member built could be changed by the member until the exchange, and would end
    // up the member's: a bundle of another owner is installed by the helper from the package.
    if (info->owner != platform::effective_user()) return install_with_rights(package, bundle, tools);

    auto tree = NewTree::make(*parent, name);
    if (!tree) {
        if (tree.error() == platform::MoveError::NoRights) return install_with_rights(package, bundle, tools);
        return failed("make the new bundle folder");
    }
    if (!(*tree)->fill(package.file, tools.executable)) return failed("unpack and check the new tree");
    // The new folder was made owner-only; the bundle keeps the access it had.
    if (!platform::set_mode((*tree)->folder(), info->mode) || !platform::sync_open((*tree)->folder())) return failed("set the mode of and sync the new tree");

    switch (swap_and_clean(tools.moves, bundle, bundle.parent_path() / (*tree)->name())) {
    case Swapped: return {};
    case NoRights:
        (*tree)->remove();
        return install_with_rights(package, bundle, tools);
    case KeptBackup: (*tree)->keep_backup(); return failed("exchange failed, the backup is kept");
    default: return failed("exchange the bundle");
    }
}
