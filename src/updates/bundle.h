// The updatable bundle: the self-contained install folder the running executable lies in.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// The file at a bundle's root that names the folder an updatable bundle.
inline constexpr std::string_view bundle_marker = ".tracknest-bundle";

// The bundle holding the executable: its own folder, or the folder above it (a bundle's bin/),
// when that holds the marker as a regular file. Empty for a build tree or a system install.
std::optional<std::filesystem::path> bundle_root(const std::filesystem::path& executable);
