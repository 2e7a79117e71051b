/*
 * Checks a date-time strictly from left to right with one position that digits and expect move
 * past what they matched; the first mismatch ends the check with false. Ranges are tested once the
 * fields of the date, the time or the offset are read, and the text must end exactly after the
 * zone.
 */
#include "updates/rfc3339.h"

namespace {

// Reads exactly n digits at pos.
bool digits(std::string_view s, std::size_t& pos, std::size_t n, int& value) {
    if (pos + n > s.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += n;
    return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

// The month indexes the table, so callers must have checked that it is 1 to 12. By the century
// rule 2000 has a 29 February and 1900 has none.
int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

bool is_rfc3339(std::string_view s) {
    std::size_t pos = 0;
    int year, month, day, hour, minute, second;
    if (!digits(s, pos, 4, year) || !expect(s, pos, '-') || !digits(s, pos, 2, month) ||
        !expect(s, pos, '-') || !digits(s, pos, 2, day))
        return false;
    // The month is tested first because days_in_month may not see a 0 or a 13.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
    if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't')) return false;
    ++pos;
    if (!digits(s, pos, 2, hour) || !expect(s, pos, ':') || !digits(s, pos, 2, minute) ||
        !expect(s, pos, ':') || !digits(s, pos, 2, second))
        return false;
    if (hour > 23 || minute > 59 || second > 60) return false;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        // A point needs at least one digit after it: "12:00:00.Z" fails here.
        if (pos == start) return false;
    }
    if (pos >= s.size()) return false;
    if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
    if (s[pos] != '+' && s[pos] != '-') return false;
    ++pos;
    int offset_hour, offset_minute;
    if (!digits(s, pos, 2, offset_hour) || !expect(s, pos, ':') || !digits(s, pos, 2, offset_minute))
        return false;
    return offset_hour <= 23 && offset_minute <= 59 && pos == s.size();
}
