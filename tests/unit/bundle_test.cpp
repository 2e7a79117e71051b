// Which running executables lie in an updatable bundle.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "updates/bundle.h"

namespace fs = std::filesystem;

class BundleRoot : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable string
        // and is copied to root afterwards.
        std::string pattern = (fs::temp_directory_path() / "tn-bundle-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        root = pattern;
        fs::create_directories(root / "Tracknest/bin");
    }
    void TearDown() override { fs::remove_all(root); }
    // The marker is an empty file: its presence counts, not its content.
    void mark(const fs::path& folder) { std::ofstream(folder / bundle_marker) << ""; }

    fs::path root;
};

TEST_F(BundleRoot, FindsTheMarkerBesideOrAboveTheExecutable) {
    const fs::path exe = root / "Tracknest/bin/tracknest-desktop";
    // The same path is asked before and after marking, which shows that the marker alone makes the
    // difference.
    EXPECT_FALSE(bundle_root(exe));
    mark(root / "Tracknest");
    EXPECT_EQ(bundle_root(exe), root / "Tracknest");
    EXPECT_EQ(bundle_root(root / "Tracknest/tracknest-desktop"), root / "Tracknest");
}

TEST_F(BundleRoot, IgnoresMarkersFartherUpOrNotFiles) {
    mark(root);  // two folders above bin/: a home directory with a stray marker
    EXPECT_FALSE(bundle_root(root / "Tracknest/bin/tracknest-desktop"));
    // A directory bearing the marker's name, right beside the executable, must not count as a
    // marker.
    fs::create_directories(root / "Tracknest/bin" / bundle_marker);
    EXPECT_FALSE(bundle_root(root / "Tracknest/bin/tracknest-desktop"));
    // A bare file name has no parent folder to search and must yield no bundle.
    EXPECT_FALSE(bundle_root("tracknest-desktop"));
}
