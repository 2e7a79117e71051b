// UTF-8 reading and writing by scalar value, for names and paths that come from outside.
#pragma once

#include <string>
#include <string_view>

// One scalar value from the front of the text, which must not be empty. A byte that starts no
// valid sequence reads as U+FFFD and is consumed alone.
char32_t take_scalar(std::string_view& text);

void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view text);

// The text byte for byte where it is valid, every invalid byte replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);
