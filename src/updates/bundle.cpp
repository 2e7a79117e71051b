#include "updates/bundle.h"

std::optional<std::filesystem::path> bundle_root(const std::filesystem::path& executable) {
    if (!executable.is_absolute()) return std::nullopt;
    // Only the two nearest folders: a stray marker higher up must not make a home directory or
    // a system folder something the installer would exchange.
    auto folder = executable.parent_path();
    for (int level = 0; level < 2 && folder.has_relative_path(); ++level, folder = folder.parent_path()) {
        std::error_code error;
        if (std::filesystem::is_regular_file(folder / bundle_marker, error)) return folder;
    }
    return std::nullopt;
}
