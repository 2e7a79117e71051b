// Installing a verified update package over the bundle: unpack beside it, exchange, clean up.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "failure/failure.h"
#include "platform/folder_moves.h"

struct InstallTools {
    platform::FolderMoves& moves;
    // Run with the swap helper's path, the bundle and the new tree when the system refuses the
    // exchange for lack of rights.
    std::vector<std::string> elevate{"pkexec"};
    // The swap helper; empty: the one inside the bundle.
    std::filesystem::path swap_helper;
    // The running executable's place inside the bundle, which the new tree must hold too so that
    // the restart finds it; empty: not checked.
    std::filesystem::path executable;
};

// Replaces the bundle folder by the package's tree. On failure the bundle is untouched (or, in
// the worst case, kept in a backup folder beside it) and no temporary folder is left.
Result<void> install_package(std::span<const std::byte> verified_package, const std::filesystem::path& bundle,
                             const InstallTools& tools);

// What the swap helper does once its arguments are checked: the exchange, then the refresh and
// the removal of the old tree. 0 on success; otherwise its exit status.
int swap_and_clean(platform::FolderMoves& moves, const std::filesystem::path& bundle, const std::filesystem::path& fresh);

// Whether the helper may act on these folders: absolute, side by side, the fresh one named as
// the installer names it, both real folders holding the marker.
bool swap_arguments_valid(const std::filesystem::path& bundle, const std::filesystem::path& fresh);
