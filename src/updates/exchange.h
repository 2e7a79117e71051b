// Exchanging the bundle folder with a freshly unpacked one, atomically where the file system
// allows it, else by a backup move that is undone when the second move fails.
#pragma once

#include <expected>
#include <filesystem>

#include "platform/folder_moves.h"

enum class ExchangeError {
    NoRights,    // refused for lack of rights; nothing moved
    Failed,      // nothing moved, or the old bundle is back in place
    KeptBackup,  // the old bundle could not be put back and waits in its backup folder
};

// On success the bundle path holds the fresh tree; answers where the old bundle lies now.
std::expected<std::filesystem::path, ExchangeError> exchange_bundle(platform::FolderMoves& moves,
                                                                    const std::filesystem::path& bundle,
                                                                    const std::filesystem::path& fresh);

// The backup folder the moves use for `fresh`; it is never kept unless the exchange says so.
std::filesystem::path backup_path(const std::filesystem::path& fresh);
