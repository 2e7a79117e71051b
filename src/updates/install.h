// Installing a verified update package over the bundle: unpack beside it, exchange, clean up;
// with rights the member lacks, through the swap helper, which checks it all again itself.
#pragma once

#include <filesystem>
#include <string_view>

#include "failure/failure.h"
#include "platform/folder_moves.h"
#include "platform/unique_fd.h"

struct InstallTools {
    platform::FolderMoves& moves;
    // The elevation program, by absolute path: it runs the bundle's swap helper with rights the
    // member lacks. Never looked up on PATH.
    std::filesystem::path elevate{"/usr/bin/pkexec"};
    // The running executable's place inside the bundle, which the new tree must hold too so that
    // the restart finds it; empty: not checked.
    std::filesystem::path executable;
};

// The package in an unnamed file, its signature checked by the app; the version it was signed
// for. The swap helper gets the bytes, the signature and the version, and checks them anew.
struct CheckedPackage {
    const platform::UniqueFd& file;
    std::string_view signature;
    std::string_view version;
};

// Replaces the bundle folder by the package's tree. A bundle the member owns in a folder it may
// write is exchanged here; otherwise the swap helper does the whole install through the elevation
// program, asked once. On failure the bundle is untouched (or, in the worst case, kept in a
// backup folder beside it) and no temporary folder of this run is left. Sweeps what earlier
// cut-off runs left first.
Result<void> install_package(const CheckedPackage& package, const std::filesystem::path& bundle,
                             const InstallTools& tools);
