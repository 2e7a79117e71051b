#include "state/data.h"

#include <algorithm>

bool is_valid_token(std::string_view text) {
    constexpr std::string_view prefix = "tn1_";
    if (text.size() != prefix.size() + 64 || !text.starts_with(prefix)) return false;
    return std::ranges::all_of(text.substr(prefix.size()), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}
