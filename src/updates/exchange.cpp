/*
 * Puts a fresh bundle in place of the old one, by a single exchange or, where that is unsupported,
 * by two moves through a backup beside the fresh folder.
 */
#include "updates/exchange.h"

namespace fs = std::filesystem;
using platform::MoveError;

namespace {

ExchangeError as_exchange_error(MoveError error) {
    return error == MoveError::NoRights ? ExchangeError::NoRights : ExchangeError::Failed;
}

}  // namespace

fs::path backup_path(const fs::path& fresh) { return fs::path(fresh.string() + ".old"); }

std::expected<fs::path, ExchangeError> exchange_bundle(platform::FolderMoves& moves, const fs::path& bundle,
                                                       const fs::path& fresh) {
    auto swapped = moves.exchange(bundle, fresh);
    // The exchange leaves the old tree under the fresh path.
    if (swapped) return fresh;
    if (swapped.error() != MoveError::Unsupported) return std::unexpected(as_exchange_error(swapped.error()));

    auto backup = backup_path(fresh);
    if (auto saved = moves.move(bundle, backup); !saved) return std::unexpected(as_exchange_error(saved.error()));
    auto placed = moves.move(fresh, bundle);
    if (placed) return backup;
    // The old bundle goes back before the second move's error is reported.
    if (!moves.move(backup, bundle)) return std::unexpected(ExchangeError::KeptBackup);
    return std::unexpected(as_exchange_error(placed.error()));
}
