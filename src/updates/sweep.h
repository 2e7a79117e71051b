// Removing what an install cut off (crash, power loss, SIGKILL) left beside the bundle.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/unique_fd.h"

// Removes the new-tree and backup folders of the bundle `bundle_name` in `parent` that belong to
// this process's user and that no running install holds. Nothing while the bundle is missing
// (an exchange by two moves halfway), nor anything of another bundle or another user.
void sweep_stale_folders(const platform::UniqueFd& parent, std::string_view bundle_name);

// The same for a bundle by its path; for the start of the app.
void sweep_stale_folders(const std::filesystem::path& bundle);
