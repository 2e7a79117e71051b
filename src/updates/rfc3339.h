// Whether a text is a date-time in the RFC 3339 internet form.
#pragma once

#include <string_view>

// "2026-12-01T12:00:00Z", "2026-12-01T12:00:00.250+01:00"; "T" and "Z" in either case. The
// calendar is checked (no 31 April, 29 February only in leap years); a seconds value of 60 is
// allowed for a leap second.
bool is_rfc3339(std::string_view text);
