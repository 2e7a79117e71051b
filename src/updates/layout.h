// The fixed places inside an updatable bundle.
#pragma once

#include <string_view>

// The file at the bundle's root that names the folder an updatable bundle.
inline constexpr std::string_view marker_file = ".tracknest-bundle";
// The small program that exchanges a bundle with rights the member lacks.
inline constexpr std::string_view swap_helper_file = "libexec/tracknest-swap";
