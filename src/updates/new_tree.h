// The new release's tree beside the bundle: its folder's name, and what it must hold before it
// may take the bundle's place.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/tree_writer.h"
#include "platform/unique_fd.h"

// The helper that runs with rights the member lacks, and the program it restarts, in a bundle.
inline constexpr std::string_view swap_helper_file = "libexec/tracknest-swap";
inline constexpr std::string_view bundle_executable = "bin/tracknest-desktop";

// The folders beside a bundle named `bundle_name` that an install makes: the new tree, and the
// backup folder of an exchange done by two moves.
std::string fresh_prefix(std::string_view bundle_name);
inline constexpr std::size_t fresh_suffix_size = 6;

// Unpacks the package file into the writer's root and checks that the tree holds the marker, the
// executable at `executable` (relative; empty: not checked) and the swap helper, then syncs it.
std::expected<void, std::string> fill_new_tree(const platform::UniqueFd& package, platform::TreeWriter& writer,
                                               const std::filesystem::path& executable);
