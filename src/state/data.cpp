/*
 * Checks only the form of a session token: 68 characters in all, prefix and length before digits.
 */
#include "state/data.h"

#include <algorithm>

#include "base/ascii.h"

bool is_valid_token(std::string_view text) {
    constexpr std::string_view prefix = "tn1_";
    if (text.size() != prefix.size() + 64 || !text.starts_with(prefix)) return false;
    return std::ranges::all_of(text.substr(prefix.size()), is_hex_digit);
}
