// The release feed as the updater reads it: versions, dates, feed forms and the address.
#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "config/config.h"
#include "updates/feed.h"
#include "updates/minisign.h"
#include "updates/rfc3339.h"
#include "updates/semver.h"
#include "updates/updater.h"

namespace {

// Checks what decides whether an update is offered: version parsing and ordering, date syntax, the
// feed address template, and the judgement of a feed response. The feed tests judge each response
// against a running version of 0.3.4 and read a result with two layers: the outer one says whether
// the feed was usable, the inner one whether it holds an offer. Versions written in the tests go
// through one helper, which records a failure for a text that does not parse and then returns a
// default Semver, so the test can go on. The last test applies the same parsers to the
// configuration built into the program.
Semver version(std::string_view text) {
    auto parsed = parse_semver(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Semver{});
}

}  // namespace

TEST(Semver, OrdersBySemanticVersioningRules) {
    // Each is lower than the next, as semver.org lists them, plus numbers longer than 64 bits of
    // digits would allow in the pre-release part.
    const std::string_view ascending[] = {
        "0.3.4",          "0.3.5-0",        "0.3.5-alpha",      "0.3.5-alpha.1",      "0.3.5-alpha.beta",
        "0.3.5-beta",     "0.3.5-beta.2",   "0.3.5-beta.11",    "0.3.5-rc.1",         "0.3.5-rc.99999999999999999999",
        "0.3.5-rc.a",     "0.3.5",          "0.3.10",           "0.10.0",             "2.0.0",
    };
    // Only neighbours are compared, 14 pairs for 15 entries, so a new entry must go at its place
    // in the order. Pairs such as beta.2 and beta.11, or 0.3.10 and 0.10.0, would fail if numbers
    // were compared as text.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i)
        EXPECT_EQ(precedence(version(ascending[i]), version(ascending[i + 1])), std::strong_ordering::less)
            << ascending[i] << " < " << ascending[i + 1];
    // Precedence ignores build metadata while equality does not, so the two cannot stand in for
    // each other: a rebuild of the same version is a different value but not a newer one.
    EXPECT_EQ(precedence(version("1.0.0+build.1"), version("1.0.0+build.2")), std::strong_ordering::equal);
    EXPECT_NE(version("1.0.0+build.1"), version("1.0.0+build.2"));
}

TEST(Semver, ReadsOnlyTheStrictForm) {
    // The last entry has the same twenty digits that the ordering test accepts in a pre-release
    // part. As a major number they are refused, because they exceed 64 bits.
    for (std::string_view bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01",
                                 "1.2.3-a..b", "1.2.3+", "1.2.3-a_b", " 1.2.3", "1.2.3 ", "v1.2.3", "-1.2.3",
                                 "1.2.3-ü", "99999999999999999999.0.0"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
    EXPECT_EQ(version("1.2.3-rc.1+exp.sha.5114f85").text(), "1.2.3-rc.1+exp.sha.5114f85");
    EXPECT_EQ(version("1.2.3+001").build.front(), "001");  // leading zeros are fine in build metadata
    // The tagged form drops the leading v, so text() gives back the bare version. It drops only
    // one: "vv0.4.0" leaves "v0.4.0", which the strict form refuses.
    EXPECT_EQ(parse_tagged_semver("v0.4.0")->text(), "0.4.0");
    EXPECT_FALSE(parse_tagged_semver("vv0.4.0"));
}

TEST(Rfc3339, AcceptsInternetDateTimesOnly) {
    // Covers the less usual valid forms: lower-case separators, a fraction, a negative offset with
    // minutes, 29 February in a leap year, and second 60.
    for (std::string_view good : {"2026-12-01T12:00:00Z", "2026-12-01t12:00:00z", "2026-12-01T12:00:00.123456+01:00",
                                  "2024-02-29T00:00:00-08:30", "2026-06-30T23:59:60Z"})
        EXPECT_TRUE(is_rfc3339(good)) << good;
    // Shape alone is not enough: 31 April and 29 February 2025 have the right digits but do not
    // exist. The last entry shows that the whole text must match, with no trailing space.
    for (std::string_view bad : {"", "2026-12-01", "2026-12-01 12:00:00Z", "2026-12-01T12:00:00", "2026-12-01T12:00Z",
                                 "2026-13-01T12:00:00Z", "2026-04-31T12:00:00Z", "2025-02-29T12:00:00Z",
                                 "2026-12-01T24:00:00Z", "2026-12-01T12:00:00.Z", "2026-12-01T12:00:00+0100",
                                 "2026-12-01T12:00:00+01:60", "1 de diciembre de 2026", "2026-12-01T12:00:00Z "})
        EXPECT_FALSE(is_rfc3339(bad)) << bad;
}

TEST(FeedAddress, FillsInThisBuildsWords) {
    // The expected words are fixed as linux and x86_64, so this holds only for a build with that
    // target and architecture.
    EXPECT_EQ(feed_address("https://tracknest.app/desktop-updates/{{target}}-{{arch}}.json", "0.3.4"),
              "https://tracknest.app/desktop-updates/linux-x86_64.json");
    // The version is percent-encoded when filled in: "+" becomes %2B, since a query may read a
    // bare plus as a space, and the control byte 1 becomes %01.
    EXPECT_EQ(feed_address("https://h/{{target}}/{{bundle_type}}?v={{current_version}}", "1.0.0+b\x01"),
              "https://h/linux/app?v=1.0.0%2Bb%01");
}

TEST(Feed, ReadsEveryFormItAccepts) {
    struct Case {
        std::string_view body;
        std::string_view offer;  // empty: nothing newer
        std::string_view url = "https://h/p.tar.gz";
    };
    const std::string entry = R"({"url": "https://h/p.tar.gz", "signature": "c2ln"})";
    // Has its own URL, so that choosing the wrong platform entry shows up in the URL comparison.
    const std::string other = R"({"url": "https://h/other.tar.gz", "signature": "c2ln"})";
    // Closes the platforms object but not the document; each case adds the final brace.
    const std::string app = R"("platforms": {"linux-x86_64-app": )" + entry + "}";
    const std::string cases_storage[] = {
        R"({"version": "0.4.0", "notes": "n", "pub_date": "2026-12-01T12:00:00Z", )" + app + "}",
        R"({"version": "v0.4.0", )" + app + "}",
        R"({"name": "0.4.0", )" + app + "}",
        R"({"version": "0.4.0", "url": "https://h/p.tar.gz", "signature": "c2ln"})",
        R"({"version": "0.4.0", "platforms": {"linux-x86_64": )" + entry + "}}",
        // The first key wins when both are there; one without a signature does not count.
        R"({"version": "0.4.0", "platforms": {"linux-x86_64-app": )" + entry + R"(, "linux-x86_64": )" + other + "}}",
        R"({"version": "0.4.0", "platforms": {"linux-x86_64-app": {"url": "https://h/x"}, "linux-x86_64": )" + entry + "}}",
        R"({"version": "0.4.0", "platforms": {"darwin-x86_64": )" + other + R"(, "linux-x86_64": )" + entry + "}}",
        R"({"version": "0.4.0", "notes": null, "pub_date": null, )" + app + "}",
        R"({"version": "0.4.0-rc.1", )" + app + "}",
        R"({"version": "0.3.4", )" + app + "}",
        R"({"version": "0.3.3", )" + app + "}",
        R"({"version": "0.3.4+build.7", )" + app + "}",
        R"({"version": "0.3.4-rc.9", )" + app + "}",
        // Nothing newer, so a missing entry does not matter.
        R"({"version": "0.3.4", "platforms": {}})",
    };
    // Cases are tied to their bodies by index and only view the strings, so cases_storage must
    // outlive them, and a body inserted in the middle shifts every index after it.
    const Case cases[] = {
        {cases_storage[0], "0.4.0"},  {cases_storage[1], "0.4.0"},  {cases_storage[2], "0.4.0"},
        {cases_storage[3], "0.4.0"},  {cases_storage[4], "0.4.0"},  {cases_storage[5], "0.4.0"},
        {cases_storage[6], "0.4.0"},  {cases_storage[7], "0.4.0"},  {cases_storage[8], "0.4.0"},
        {cases_storage[9], "0.4.0-rc.1"}, {cases_storage[10], ""},  {cases_storage[11], ""},
        {cases_storage[12], ""},      {cases_storage[13], ""},      {cases_storage[14], ""},
    };
    for (const auto& c : cases) {
        auto judged = judge_feed(200, c.body, version("0.3.4"));
        // Must stop the test on failure, since the lines below dereference the result.
        ASSERT_TRUE(judged) << c.body;
        if (c.offer.empty()) {
            EXPECT_FALSE(*judged) << c.body;
            continue;
        }
        ASSERT_TRUE(*judged) << c.body;
        // Compared without the tag prefix: the feed's "v0.4.0" is offered as "0.4.0".
        EXPECT_EQ((*judged)->version, c.offer) << c.body;
        EXPECT_EQ((*judged)->entry.url, c.url) << c.body;
        EXPECT_EQ((*judged)->entry.signature, "c2ln") << c.body;
    }
}

TEST(Feed, AnOfferCarriesTheNotesAsTheFeedGivesThem) {
    const std::string app = R"("platforms": {"linux-x86_64-app": {"url": "https://h/p.tar.gz", "signature": "c2ln"}})";
    struct Case { std::string notes_member, notes; };
    // Each member carries its own trailing comma, so the empty one still leaves valid JSON. The \n
    // in the raw string is a JSON escape and arrives as a real line break, while markup and
    // non-ASCII text pass unchanged. Null and absent notes both give an empty text.
    for (const auto& [member, notes] : std::initializer_list<Case>{
             {R"("notes": "Cola de descargas.\n<b>Negrita</b> & más", )", "Cola de descargas.\n<b>Negrita</b> & más"},
             {R"("notes": null, )", ""},
             {"", ""},
         }) {
        auto judged = judge_feed(200, R"({"version": "0.4.0", )" + member + app + "}", version("0.3.4"));
        ASSERT_TRUE(judged && *judged) << member;
        EXPECT_EQ((*judged)->notes, notes) << member;
    }
}

TEST(Feed, NoContentMeansNothingNewerWhateverTheBody) {
    // The status alone settles this: the body would be refused as JSON under 200, yet the outer
    // result succeeds and the inner one is empty.
    auto judged = judge_feed(204, "not json", version("0.3.4"));
    ASSERT_TRUE(judged);
    EXPECT_FALSE(*judged);
}

TEST(Feed, RefusesWhatIsNotAUsableFeed) {
    const std::string entry = R"({"url": "https://h/p.tar.gz", "signature": "c2ln"})";
    const std::string app = R"("platforms": {"linux-x86_64-app": )" + entry + "}";
    struct Case {
        std::uint16_t status;
        std::string body;
    };
    // The 404 body would be a valid offer under 200, so the status must be checked too. Empty
    // platforms fail here because 0.4.0 is newer than 0.3.4 and needs an entry; the same object
    // with version 0.3.4 is accepted as nothing newer.
    const Case cases[] = {
        {404, R"({"version": "0.4.0", )" + app + "}"},
        {500, R"({"message": "Error interno del servidor."})"},
        {302, ""},
        {200, "<html>no</html>"},
        {200, ""},
        {200, R"(["0.4.0"])"},
        {200, R"({)" + app + "}"},
        {200, R"({"version": 4, )" + app + "}"},
        {200, R"({"version": "0.4", )" + app + "}"},
        {200, R"({"version": "0.4.0", "pub_date": "1 de diciembre de 2026", )" + app + "}"},
        {200, R"({"version": "0.4.0", "pub_date": 1764590400, )" + app + "}"},
        {200, R"({"version": "0.4.0", "notes": ["a"], )" + app + "}"},
        {200, R"({"version": "0.4.0", "platforms": []})"},
        {200, R"({"version": "0.4.0", "platforms": {}})"},
        {200, R"({"version": "0.4.0", "platforms": {"darwin-x86_64-app": )" + entry + R"(, "linux-aarch64": )" + entry + "}}"},
        {200, R"({"version": "0.4.0", "platforms": {"linux-x86_64-app": {"url": "https://h/p", "signature": 5}}})"},
        {200, R"({"version": "0.4.0", "platforms": {"linux-x86_64-app": {"url": "no link", "signature": "c2ln"}}})"},
        {200, R"({"version": "0.4.0", "url": "https://h/p.tar.gz"})"},
        {200, R"({"version": "0.4.0", "signature": "c2ln"})"},
        // Single-platform form lacking a field is invalid even when nothing is newer.
        {200, R"({"version": "0.3.0", "url": "https://h/p.tar.gz"})"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(judge_feed(c.status, c.body, version("0.3.4"))) << c.status << ' ' << c.body;
}

TEST(BuiltInUpdater, CarriesAKeyAndVersionTheUpdaterCanUse) {
    const UpdaterConfig builtin = builtin_updater_config();
    // Counts the characters of the key as configured, before decoding, so a cut or padded key
    // fails here.
    EXPECT_EQ(builtin.pubkey.size(), 152u);
    EXPECT_TRUE(minisign::decode_public_key(builtin.pubkey));
    EXPECT_TRUE(parse_semver(builtin.running_version));
    // The expected address contains no version, so the built-in template may use only the target
    // and architecture words.
    EXPECT_EQ(feed_address(builtin.feed_template, builtin.running_version),
              std::string(config::service_origin()) + "/desktop-updates/linux-x86_64.json");
    EXPECT_EQ(builtin.elevate_program, std::filesystem::path(config::updater().elevate_program));
    EXPECT_EQ(builtin.package_cap, config::updater().package_cap);
}
