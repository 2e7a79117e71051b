/*
 * Turns GLib's per-user base folders into this program's own folders by appending
 * config::identifier, and finds the downloads folder. Only paths are built: nothing here creates a
 * folder or checks that it exists.
 */
#include "platform/directories.h"

#include <glib.h>

#include "config/config.h"

namespace platform {
namespace {

std::optional<std::filesystem::path> under(const char* base) {
    if (base == nullptr || *base == '\0') return std::nullopt;
    return std::filesystem::path(base) / config::identifier;
}

}  // namespace

std::optional<std::filesystem::path> config_dir() { return under(g_get_user_config_dir()); }
std::optional<std::filesystem::path> data_dir() { return under(g_get_user_data_dir()); }
std::optional<std::filesystem::path> state_dir() { return under(g_get_user_state_dir()); }
std::optional<std::filesystem::path> cache_dir() { return under(g_get_user_cache_dir()); }

// Unlike the others this adds no identifier. With no special folder set, a home of /home/u gives
// /home/u/Downloads.
std::optional<std::filesystem::path> downloads_dir() {
    if (const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); special && *special)
        return std::filesystem::path(special);
    if (const char* home = g_get_home_dir(); home && *home) return std::filesystem::path(home) / "Downloads";
    return std::nullopt;
}

}  // namespace platform
