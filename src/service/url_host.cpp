#include "service/url_host.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <idn2.h>

#include "base/ascii.h"

namespace {

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_hex_digit(in[i + 1]) && is_hex_digit(in[i + 2])) {
            out += static_cast<char>(hex_digit_value(in[i + 1]) * 16 + hex_digit_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

bool is_forbidden_domain_byte(unsigned char c) {
    if (c <= 0x20 || c == 0x7f) return true;
    return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

bool has_punycode_label(std::string_view domain) {
    for (std::size_t start = 0; start <= domain.size();) {
        std::size_t end = std::min(domain.find('.', start), domain.size());
        std::string_view label = domain.substr(start, end - start);
        if (equal_ignoring_ascii_case(label.substr(0, 4), "xn--")) return true;
        start = end + 1;
    }
    return false;
}

std::optional<std::string> idn2_ascii(const std::string& domain, int flags, int& rc) {
    char* raw = nullptr;
    rc = idn2_to_ascii_8z(domain.c_str(), &raw, flags);
    std::unique_ptr<char, decltype(&idn2_free)> owned(raw, &idn2_free);
    if (rc != IDN2_OK || !owned) return std::nullopt;
    return std::string(owned.get());
}

// The characters that transitional and non-transitional IDNA map differently: ß (and ẞ, which
// newer tables map to it), ς, zero-width non-joiner and joiner.
bool has_deviation_character(std::string_view domain) {
    for (std::string_view utf8 : {"\xC3\x9F", "\xE1\xBA\x9E", "\xCF\x82", "\xE2\x80\x8C", "\xE2\x80\x8D"})
        if (domain.find(utf8) != std::string_view::npos) return true;
    return false;
}

// Non-transitional processing keeps ß and ς as browsers do. In that mode libidn2 adds the
// IDNA2008 ban on symbols ("☃", emoji), which browsers do not apply; libidn2 skips it in
// transitional mode, and for names without a deviation character both modes map alike.
std::optional<std::string> idna_to_ascii(const std::string& domain) {
    int rc = IDN2_OK;
    auto ascii = idn2_ascii(domain, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL, rc);
    if (!ascii && rc == IDN2_DISALLOWED && !has_deviation_character(domain))
        ascii = idn2_ascii(domain, IDN2_NFC_INPUT | IDN2_TRANSITIONAL, rc);
    return ascii;
}

// A number part of an IPv4 address: decimal, "0x" hexadecimal or leading-zero octal.
// Values past 2^32 are clamped, since they fail either way.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : part) {
        int digit;
        if (radix == 16 && is_hex_digit(c)) digit = hex_digit_value(c);
        else if (c >= '0' && c < '0' + std::min(radix, 10)) digit = c - '0';
        else return std::nullopt;
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        std::size_t end = text.find('.', start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::ranges::all_of(last, [](char c) { return c >= '0' && c <= '9'; })) return true;
    return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last number fills all the bytes the earlier parts left open.
    if (numbers.back() >= std::uint64_t{1} << (8 * (5 - numbers.size()))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (shift != 24) out += '.';
        out += std::to_string((address >> shift) & 0xff);
    }
    return out;
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> pieces{};
    std::size_t index = 0, p = 0;
    std::optional<std::size_t> compress;
    auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++index;
    }
    while (p < in.size()) {
        if (index == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++index;
            continue;
        }
        unsigned value = 0, length = 0;
        while (length < 4 && p < in.size() && is_hex_digit(in[p])) {
            value = value * 16 + hex_digit_value(in[p]);
            ++p, ++length;
        }
        if (at(p) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0 || index > 6) return std::nullopt;
            p -= length;
            int numbers_seen = 0;
            while (p < in.size()) {
                if (numbers_seen > 0) {
                    if (in[p] != '.' || numbers_seen >= 4) return std::nullopt;
                    ++p;
                }
                if (!(at(p) >= '0' && at(p) <= '9')) return std::nullopt;
                std::optional<unsigned> part;
                while (at(p) >= '0' && at(p) <= '9') {
                    unsigned digit = in[p] - '0';
                    if (!part) part = digit;
                    else if (*part == 0) return std::nullopt;
                    else part = *part * 10 + digit;
                    if (*part > 255) return std::nullopt;
                    ++p;
                }
                pieces[index] = static_cast<std::uint16_t>(pieces[index] * 0x100 + *part);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (p == in.size()) return std::nullopt;
        } else if (p < in.size()) {
            return std::nullopt;
        }
        pieces[index++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        std::size_t swaps = index - *compress;
        for (index = 7; index != 0 && swaps > 0; --index, --swaps)
            std::swap(pieces[index], pieces[*compress + swaps - 1]);
    } else if (index != 8) {
        return std::nullopt;
    }
    return pieces;
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& pieces) {
    // The first longest run of two or more zero pieces becomes "::".
    std::size_t best_start = 8, best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > best_length) best_start = i, best_length = j - i;
        i = j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        std::string piece;
        for (unsigned v = pieces[i];; v /= 16) {
            piece.insert(piece.begin(), digits[v % 16]);
            if (v < 16) break;
        }
        out += piece;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// Bytes of non-ASCII characters are all 0x80 or above, so a byte test is a code point test.
bool has_forbidden_domain_code_point(std::string_view domain) {
    return std::ranges::any_of(domain, [](char c) { return is_forbidden_domain_byte(static_cast<unsigned char>(c)); });
}

// A percent-decoded domain name in its lower-case ASCII form, or empty when IDNA refuses it or
// it holds a character no host may hold. Plain ASCII names need no IDNA at all, only
// lower-casing; that also keeps names libidn2 would refuse for DNS reasons (empty or over-long
// labels) as valid as browsers keep them.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    // Before IDNA as well as after it: libidn2 reads a C string and would end the name at a NUL,
    // so "xn--4ca%00.evil.example" would pass for "xn--4ca".
    if (has_forbidden_domain_code_point(domain)) return std::nullopt;
    std::string ascii;
    bool plain = std::ranges::all_of(domain, [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
                 !has_punycode_label(domain);
    if (plain) {
        ascii = std::string(domain);
        std::ranges::transform(ascii, ascii.begin(), ascii_lower);
    } else {
        auto mapped = idna_to_ascii(std::string(domain));
        if (!mapped) return std::nullopt;
        ascii = std::move(*mapped);
    }
    if (ascii.empty() || has_forbidden_domain_code_point(ascii)) return std::nullopt;
    return ascii;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) return std::nullopt;
        auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
        if (!pieces) return std::nullopt;
        return serialise_ipv6(*pieces);
    }
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return std::nullopt;
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}
