// Where package entries land, and which link targets stay inside the bundle.
#include <gtest/gtest.h>

#include "updates/unpack.h"

namespace fs = std::filesystem;

TEST(BundlePath, DropsTheTopFolderAndRefusesWhatCouldLandOutside) {
    // An empty landing place without a refusal is a success: the entry is the top folder itself,
    // or "./", and has no path below it.
    struct Case {
        std::string_view archived, landed, refusal;
    };
    for (auto [archived, landed, refusal] : std::initializer_list<Case>{
             {"tn/", "", ""},
             {"tn/bin/app", "bin/app", ""},
             {"tn//bin/./app", "bin/app", ""},
             // What `tar -C dir .` writes: "./" names no folder, the top folder comes after it.
             {"./", "", ""},
             {".", "", ""},
             {"./tn/", "", ""},
             {"./tn/bin/app", "bin/app", ""},
             {"tn/./bin/app", "bin/app", ""},
             {"./../tn/app", "", "parent reference"},
             {"/tn/bin/app", "", "absolute path"},
             {"tn/../etc/passwd", "", "parent reference"},
             {"../tn/app", "", "parent reference"},
             {"tn/bin/..", "", "parent reference"},
             {"", "", "empty path"},
         }) {
        // Starts empty for each case, because bundle_path remembers in it the first top folder it
        // meets and holds later entries to that one.
        std::string top;
        auto where = bundle_path(archived, top);
        if (refusal.empty())
            EXPECT_EQ(where, fs::path(landed)) << archived;
        else
            EXPECT_EQ(where, std::unexpected(std::string(refusal))) << archived;
    }
    // Here one variable is kept across the calls, as for the entries of a single package. The
    // first call settles on "tn". The refused "other" must not replace it, and a leading "./"
    // makes no difference either way.
    std::string top;
    ASSERT_TRUE(bundle_path("tn/a", top));
    EXPECT_EQ(bundle_path("other/b", top), std::unexpected(std::string("second top folder")));
    EXPECT_EQ(bundle_path("./tn/b", top), fs::path("b"));
    EXPECT_EQ(bundle_path("./other/b", top), std::unexpected(std::string("second top folder")));
}

TEST(LinkStaysInside, AllowsOnlyLeadingClimbsWithinTheLinksDepth) {
    // A link may climb as many times as there are folders above it in the bundle. "a/b/c" lies two
    // deep, so two climbs reach the bundle's root and are allowed. "bin/up" lies one deep, so its
    // second climb would leave, and "top" may not climb at all. Absolute and empty targets are
    // refused outright.
    struct Case {
        std::string_view where, target;
        bool inside;
    };
    for (auto [where, target, inside] : std::initializer_list<Case>{
             {"lib/libtn.so", "libtn.so.1", true},
             {"bin/share", "../share", true},
             {"a/b/c", "../../x/./y", true},
             {"top", ".", true},
             {"top", "..", false},
             {"bin/up", "../..", false},
             {"bin/abs", "/usr/lib", false},
             {"bin/empty", "", false},
             {"a/b/c", "x/../..", false},  // a name first: a link reached there could lead anywhere
             {"a/b/c", "x/..", false},
         })
        EXPECT_EQ(link_stays_inside(where, target), inside) << where << " -> " << target;
}
