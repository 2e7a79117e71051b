// The script injected before the page's own: it defines window.__TRACKNEST__.
#pragma once

#include <string_view>

inline constexpr std::string_view bridge_channel = "tracknest";

std::string_view bridge_script();
