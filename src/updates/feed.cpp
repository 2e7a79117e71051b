/*
 * Turns an update feed's answer into an offer, the finding that there is nothing to offer, or an
 * error. feed_address fills in the address template; judge_feed takes the HTTP status and body,
 * has read_feed parse the body, and compares the version found with the running one. Inside,
 * unusable input travels as an empty optional, which judge_feed turns into the error value.
 * Nothing is kept between calls.
 */
#include "updates/feed.h"

#include <nlohmann/json.hpp>

#include "base/json_member.h"
#include "service/url.h"
#include "updates/rfc3339.h"

namespace {

using nlohmann::json;

// The search resumes behind the inserted text, so a replacement that contains `what` is not
// expanded again. `what` must not be empty, as an empty match would never run out.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// Control characters and "+" percent-encoded; everything else as it is.
std::string encode_version(std::string_view version) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a negative char from a UTF-8 byte would pass the test for control
    // characters.
    for (unsigned char c : version) {
        if (c < 0x20 || c == 0x7F || c == '+') {
            out += '%';
            // "+" is 0x2B: the high half gives "2", the low half 11 gives "B", so "1.2.0+5"
            // becomes "1.2.0%2B5".
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A url that is no URL at all makes the entry unusable.
std::optional<PlatformEntry> entry_of(const json& object) {
    const json* url = json_member(object, "url");
    const json* signature = json_member(object, "signature");
    if (!url || !signature || !url->is_string() || !signature->is_string()) return std::nullopt;
    if (!parse_url(url->get<std::string>())) return std::nullopt;
    return PlatformEntry{url->get<std::string>(), signature->get<std::string>()};
}

struct Feed {
    Semver version;
    std::optional<PlatformEntry> entry;  // this build's
    std::string notes;
};

std::optional<Feed> read_feed(std::string_view body) {
    json feed = json::parse(body, nullptr, false);
    if (!feed.is_object()) return std::nullopt;

    const json* version = json_member(feed, "version");
    // "name" stands in only for a missing "version"; one of the wrong type still rejects the feed.
    if (!version) version = json_member(feed, "name");
    if (!version || !version->is_string()) return std::nullopt;
    auto parsed = parse_tagged_semver(version->get<std::string>());
    if (!parsed) return std::nullopt;

    const json* notes = json_member(feed, "notes");
    if (notes && !notes->is_null() && !notes->is_string()) return std::nullopt;
    const json* pub_date = json_member(feed, "pub_date");
    if (pub_date && !pub_date->is_null() && !(pub_date->is_string() && is_rfc3339(pub_date->get<std::string>())))
        return std::nullopt;

    Feed out{std::move(*parsed), std::nullopt, notes && notes->is_string() ? notes->get<std::string>() : ""};
    if (const json* platforms = json_member(feed, "platforms")) {
        if (!platforms->is_object()) return std::nullopt;
        for (auto key : platform_keys) {
            const json* entry = json_member(*platforms, key);
            if (!entry || !entry->is_object()) continue;
            // The first key with a usable entry wins; an unusable one only passes the turn to the
            // next key.
            if ((out.entry = entry_of(*entry))) break;
        }
        // The entry may still be empty here; judge_feed decides whether that matters.
        return out;
    }
    // Without "platforms", the feed itself must carry the url and signature, whatever its version.
    out.entry = entry_of(feed);
    if (!out.entry) return std::nullopt;
    return out;
}

}  // namespace

std::string feed_address(std::string_view address_template, std::string_view running_version) {
    std::string address(address_template);
    replace_all(address, "{{target}}", feed_target);
    replace_all(address, "{{arch}}", feed_arch);
    replace_all(address, "{{current_version}}", encode_version(running_version));
    replace_all(address, "{{bundle_type}}", installer_word);
    return address;
}

std::expected<std::optional<Offer>, std::monostate> judge_feed(std::uint16_t status, std::string_view body,
                                                              const Semver& running) {
    if (status == 204) return std::nullopt;
    if (status < 200 || status > 299) return std::unexpected(std::monostate{});
    auto feed = read_feed(body);
    if (!feed) return std::unexpected(std::monostate{});
    // Compared before the entry is looked at: a release that lacks this build is an error only
    // when it is newer than the running one.
    if (precedence(feed->version, running) != std::strong_ordering::greater) return std::nullopt;
    if (!feed->entry) return std::unexpected(std::monostate{});
    return Offer{feed->version.text(), std::move(*feed->entry), std::move(feed->notes)};
}
