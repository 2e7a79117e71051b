// Unpacking an update package into a new bundle folder, refusing every entry that could land
// outside it or is anything but a file, a folder or a relative link.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/tree_writer.h"
#include "platform/unique_fd.h"

// Where an archived path lands inside the bundle: "." and empty parts dropped, then its first part
// (the package's top folder, which must be `top` once it is known). Empty for the top folder
// itself and for the archive's own root ("./"). Refuses absolute paths and any "..".
std::expected<std::filesystem::path, std::string> bundle_path(std::string_view archived, std::string& top);

// Whether a relative link at `where` (inside the bundle) pointing at `target` stays inside. Only
// leading ".." parts are allowed, so that no link reached on the way can turn the walk outward.
bool link_stays_inside(const std::filesystem::path& where, std::string_view target);

// Unpacks the gzip tar package file, read by position, into the writer's root. On failure, why;
// the root may then hold part of the package and is the caller's to remove.
std::expected<void, std::string> unpack_package_file(const platform::UniqueFd& package, platform::TreeWriter& out);
