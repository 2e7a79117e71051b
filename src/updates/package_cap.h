// The most bytes an update package may have, unless the settings say otherwise.
#pragma once

#include <cstdint>

inline constexpr std::uint64_t default_package_cap = 256ull << 20;
