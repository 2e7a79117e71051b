/*
 * Checks which strings count as a well-formed token and pins the time limits that a default-built
 * Settings starts with.
 */
#include <gtest/gtest.h>

#include <string>

#include "state/data.h"

TEST(TokenForm, PrefixAndSixtyFourHexDigits) {
    const std::string hex64(64, 'a');
    struct Case { std::string token; bool valid; };
    // Hex digits of either case pass, as 32 of 'F' and 32 of '9' show. The prefix, by contrast,
    // must match exactly, and the length is tested one digit to either side of 64.
    for (const auto& [token, valid] : std::initializer_list<Case>{
             {"tn1_" + hex64, true},
             {"tn1_" + std::string(32, 'F') + std::string(32, '9'), true},
             {"tn1_" + hex64.substr(1), false},       // 63 digits
             {"tn1_" + hex64 + "a", false},           // 65 digits
             {"TN1_" + hex64, false},                 // prefix compared case-sensitively
             {"tn1_" + hex64.substr(1) + "g", false}, // not a hex digit
             {"tn2_" + hex64, false},
             {"", false},
         })
        EXPECT_EQ(is_valid_token(token), valid) << token;
}

// Durations compare by length, not by unit.
TEST(Settings, ProductValues) {
    Settings s;
    EXPECT_EQ(s.api_total, std::chrono::seconds(20));
    EXPECT_EQ(s.media_connect, std::chrono::seconds(20));
    EXPECT_EQ(s.media_read_idle, std::chrono::seconds(60));
    EXPECT_EQ(s.access_recheck, std::chrono::seconds(60));
    EXPECT_EQ(s.progress_interval, std::chrono::milliseconds(250));
}
