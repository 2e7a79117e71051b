/*
 * Pins the application's fixed settings to literal values: the content security policy, the
 * product names, the window sizes and the updater's parameters. A deliberate change to one of them
 * therefore has to be repeated here.
 */
#include <gtest/gtest.h>

#include "config/config.h"

TEST(Config, SecurityPolicyIsTheTenDirectivesInOrder) {
    EXPECT_EQ(config::security_policy(),
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
              "media-src https: blob:; connect-src 'self'; object-src 'none'; frame-src 'none'; "
              "base-uri 'none'; form-action 'none'");
}

TEST(Config, IdentityAndWindow) {
    EXPECT_EQ(config::product_name, "Tracknest Desktop");
    EXPECT_EQ(config::identifier, "app.tracknest.desktop");
    EXPECT_FALSE(config::version().empty());
    EXPECT_EQ(config::window.label, "main");
    EXPECT_EQ(config::window.width, 1000);
    EXPECT_EQ(config::window.height, 620);
    EXPECT_EQ(config::window.min_width, 680);
    EXPECT_EQ(config::window.min_height, 440);
}

TEST(Config, UpdaterSettings) {
    auto updater = config::updater();
    // The double-brace fields are compared unfilled, and the origin is read from the
    // configuration, so only the path after it is pinned.
    EXPECT_EQ(updater.feed_template,
              std::string(config::service_origin()) + "/desktop-updates/{{target}}-{{arch}}.json");
    EXPECT_EQ(updater.pubkey.size(), 152u);
    EXPECT_EQ(updater.install_mode, "passive");
    // By absolute path: a pkexec earlier on the member's PATH must never be the one run.
    EXPECT_EQ(updater.elevate_program, "/usr/bin/pkexec");
    // 256 shifted left by 20 bits is 268,435,456.
    EXPECT_EQ(updater.package_cap, 256ull << 20);
}
