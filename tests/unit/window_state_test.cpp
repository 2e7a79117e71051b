/*
 * Checks how a window's geometry is observed, saved and put back. Observations pass through
 * initial_state and record into a WindowState, which is serialized to JSON, written to disk, read
 * back and turned by plan_restore into a placement for the monitors now connected. The text tests
 * need no disk, and the file tests each work in a temporary folder of their own. Damaged input is
 * expected to give an empty optional, so a restore uses the whole saved set or none of it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/window_state.h"

namespace fs = std::filesystem;
using namespace shell;

namespace {

// The values go by position: width, height, x, y, prev_x, prev_y, maximized, visible, decorated,
// fullscreen. With x at 2000 the window lies beyond a primary monitor 1920 wide, which the restore
// tests rely on.
const WindowState on_second_monitor{1280, 760, 2000, 100, 1990, 90, false, true, true, false};

// Binary mode keeps the bytes as they are, so the comparison with the serialized text is exact.
std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names come in directory order, so a caller that expects more than one has to sort them.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

// Gives each test an empty folder that is removed with all its contents afterwards, even when an
// assertion ends the test early.
class WindowStateFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tn-window-state-XXXXXX").string();
        // mkdtemp fills in the X's in place, which is why it gets the string's writable buffer.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
};

}  // namespace

TEST(WindowStateText, IsPrettyPrintedWithMembersInTableOrder) {
    WindowStates states{{"main", {1000, 620, -8, 24, 40, 50, false, true, true, false}}};
    // The text is compared byte for byte, so member order, the two-space indent and the final
    // newline are all part of the format.
    EXPECT_EQ(serialize_window_states(states),
              "{\n"
              "  \"main\": {\n"
              "    \"width\": 1000,\n"
              "    \"height\": 620,\n"
              "    \"x\": -8,\n"
              "    \"y\": 24,\n"
              "    \"prev_x\": 40,\n"
              "    \"prev_y\": 50,\n"
              "    \"maximized\": false,\n"
              "    \"visible\": true,\n"
              "    \"decorated\": true,\n"
              "    \"fullscreen\": false\n"
              "  }\n"
              "}\n");
}

TEST(WindowStateText, RoundTripsEveryValueAndLabel) {
    constexpr auto int_min = std::numeric_limits<std::int32_t>::min();
    constexpr auto int_max = std::numeric_limits<std::int32_t>::max();
    constexpr auto uint_max = std::numeric_limits<std::uint32_t>::max();
    // The values sit at both ends of their integer ranges, where a narrowing or a sign mistake
    // would show. The label with a non-ASCII character must survive unchanged too.
    for (const auto& states : std::initializer_list<WindowStates>{
             {},
             {{"main", on_second_monitor}},
             {{"main", {uint_max, 0, int_min, int_max, int_max, int_min, true, false, false, true}},
              {"ventana·2", {680, 440, 0, 0, -1, -1, false, false, true, true}}},
         }) {
        auto text = serialize_window_states(states);
        // The parser returns an optional, so the empty set must come back as a present but empty
        // map, not as nullopt.
        EXPECT_EQ(parse_window_states(text), states) << text;
    }
}

TEST(WindowStateText, AcceptsEdgeValuesAndUnknownMembers) {
    // 4294967295 and the two x and y values are the last that fit in 32 bits. -0 reads as plain 0,
    // and the unknown "monitor" member is ignored.
    auto parsed = parse_window_states(R"({"main": {"width": 4294967295, "height": 0,
        "x": -2147483648, "y": 2147483647, "prev_x": -0, "prev_y": 3, "maximized": true,
        "visible": false, "decorated": false, "fullscreen": true, "monitor": "HDMI-1"}})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (WindowStates{{"main", {4294967295u, 0, std::numeric_limits<std::int32_t>::min(),
                                               2147483647, 0, 3, true, false, false, true}}}));
}

TEST(WindowStateText, MalformedRestoresNothing) {
    const nlohmann::json good = {{"width", 1000}, {"height", 620},  {"x", 10},
                                 {"y", 20},       {"prev_x", 0},    {"prev_y", 0},
                                 {"maximized", false}, {"visible", true}, {"decorated", true},
                                 {"fullscreen", false}};
    // Shows that the unchanged entry parses, so a refusal below is due to the one thing that was
    // altered.
    ASSERT_TRUE(parse_window_states(nlohmann::json{{"main", good}}.dump()));

    // Works on a copy, so every call damages exactly one member of an otherwise good entry.
    auto with = [&](const char* member, nlohmann::json value) {
        auto entry = good;
        entry[member] = std::move(value);
        return nlohmann::json{{"main", entry}}.dump();
    };
    // The range cases are one step outside: 4294967296 for the width, 2147483648 for x and
    // -2147483649 for y. 1000.0 is refused although it is whole, because it is written as a
    // floating-point number. The text with a NUL byte must be read to its full length; stopping at
    // the NUL would leave a valid document.
    std::vector<std::string> cases{
        "",
        "not json",
        "[]",
        "null",
        R"({"main": 5})",
        R"({"main": []})",
        nlohmann::json{{"main", good}}.dump() + " trailing",
        nlohmann::json{{"main", good}}.dump() + std::string(1, '\0') + R"({"damaged)",
        with("width", -1),
        with("height", -620),
        with("width", 4294967296),
        with("x", 2147483648),
        with("y", -2147483649),
        with("x", 1e20),
        with("width", 1000.0),
        with("x", "10"),
        with("maximized", 1),
        with("visible", nullptr),
        with("decorated", "true"),
        with("fullscreen", nlohmann::json::object()),
        // One damaged entry spoils its well-formed sibling too.
        nlohmann::json{{"main", good}, {"other", {{"width", 1}}}}.dump(),
    };
    // Leaves out one member at a time, so every member proves to be required.
    for (const auto& [member, value] : good.items()) {
        auto entry = good;
        entry.erase(member);
        cases.push_back(nlohmann::json{{"main", entry}}.dump());
    }
    for (const auto& text : cases) EXPECT_EQ(parse_window_states(text), std::nullopt) << text;
}

TEST_F(WindowStateFiles, ReadOfMissingOrUnreadableFileRestoresNothing) {
    EXPECT_EQ(read_window_states(root / ".window-state.json"), std::nullopt);
    EXPECT_EQ(read_window_states(root / "no" / "such" / ".window-state.json"), std::nullopt);
    EXPECT_EQ(read_window_states(root), std::nullopt);  // a directory
    // The unnamed stream closes at the end of the statement, so the cut-off text is on disk before
    // it is read.
    std::ofstream(root / "broken.json") << R"({"main": {"width": 1000)";
    EXPECT_EQ(read_window_states(root / "broken.json"), std::nullopt);
}

TEST_F(WindowStateFiles, WriteCreatesTheFolderAndLeavesOnlyTheWholeFile) {
    auto folder = root / "config" / "app.tracknest.desktop";
    auto file = folder / window_state_file;
    WindowStates states{{"main", on_second_monitor}};
    ASSERT_TRUE(write_window_states(file, states));

    EXPECT_EQ(file_text(file), serialize_window_states(states));
    EXPECT_EQ(read_window_states(file), states);
    // A single name in the folder means that no temporary file was left beside the target.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{".window-state.json"});
    // Both missing levels are created, and each must have exactly 0700, with nothing for group or
    // others.
    for (const auto& made : {root / "config", folder})
        EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
}

TEST_F(WindowStateFiles, WriteReplacesALongerFileWhole) {
    auto file = root / window_state_file;
    // The old file has 4098 bytes, far more than the new text, so writing over it without
    // truncating or replacing it would leave old bytes at the end.
    std::ofstream(file) << std::string(4096, ' ') << "{}";
    WindowStates states{{"main", on_second_monitor}};
    ASSERT_TRUE(write_window_states(file, states));
    EXPECT_EQ(file_text(file), serialize_window_states(states));
    EXPECT_EQ(names_in(root), std::vector<std::string>{".window-state.json"});
}

TEST_F(WindowStateFiles, WriteFailureIsFalseAndLeavesNoTemporaryFile) {
    WindowStates states{{"main", on_second_monitor}};
    std::ofstream(root / "plain") << "a file, not a folder";
    // Starts as true so that the false checked below must have come from the call.
    bool written = true;
    // "plain" is a file, so it can't serve as the parent folder, and one level deeper the folder
    // can't be created either. Both must be reported by the return value, not by an exception.
    EXPECT_NO_THROW(written = write_window_states(root / "plain" / window_state_file, states));
    EXPECT_FALSE(written);
    EXPECT_NO_THROW(written = write_window_states(root / "plain" / "deeper" / window_state_file, states));
    EXPECT_FALSE(written);

    // The rename onto a directory fails after the temporary file was written.
    fs::create_directory(root / "occupied");
    EXPECT_FALSE(write_window_states(root / "occupied", states));
    auto names = names_in(root);
    std::ranges::sort(names);
    // The temporary file would have been in the root, next to "occupied", so this list shows that
    // it was cleaned up.
    EXPECT_EQ(names, (std::vector<std::string>{"occupied", "plain"}));
}

TEST(WindowRestore, PositionOnlyOnAConnectedMonitor) {
    // A Rect is x, y, width and height. The primary therefore covers x from 0 to 1919, and the
    // second monitor begins at 1920.
    const Rect primary{0, 0, 1920, 1080}, secondary{1920, 0, 2560, 1440}, left{-1280, 0, 1280, 1024};
    // Changes only x and y; the earlier position stays on the second monitor, but it plays no part
    // while the window is not maximised.
    auto at = [](std::int32_t x, std::int32_t y) {
        auto state = on_second_monitor;
        state.x = x;
        state.y = y;
        return state;
    };
    using Position = std::optional<std::pair<std::int32_t, std::int32_t>>;
    struct Case {
        const char* what;
        WindowState saved;
        std::vector<Rect> monitors;
        Position position;
    };
    // The far edges are exclusive: 1919 is on the primary, 1920 is not. In the last row the right
    // edge would be 2147483000 + 1000, which is past the 32-bit maximum, so the sum needs a wider
    // type; the point itself is 647 pixels in and counts as inside.
    for (const auto& c : std::initializer_list<Case>{
             {"second monitor connected", on_second_monitor, {primary, secondary}, {{2000, 100}}},
             {"second monitor gone", on_second_monitor, {primary}, std::nullopt},
             {"no monitor known", on_second_monitor, {}, std::nullopt},
             {"monitor left of the primary", at(-100, 5), {left, primary}, {{-100, 5}}},
             {"last pixel of the primary", at(1919, 1079), {primary}, {{1919, 1079}}},
             {"just past the primary", at(1920, 0), {primary}, std::nullopt},
             {"above every monitor", at(10, -1), {primary, secondary}, std::nullopt},
             {"far beyond, no overflow", at(2147483647, 0), {{2147483000, 0, 1000, 1000}}, {{2147483647, 0}}},
         }) {
        auto plan = plan_restore(c.saved, c.monitors);
        EXPECT_EQ(plan.position, c.position) << c.what;
        // The size is kept even when the position is dropped, so a window from a missing monitor
        // still opens as large as it was.
        EXPECT_EQ(plan.width, c.saved.width) << c.what;
        EXPECT_EQ(plan.height, c.saved.height) << c.what;
    }
}

TEST(WindowRestore, MaximisedWindowReturnsToItsEarlierPlace) {
    const Rect primary{0, 0, 1920, 1080}, secondary{1920, 0, 2560, 1440};
    // Here x and y are the corner of the maximised window and prev_x and prev_y its place before
    // that. A maximised state is restored from the earlier pair, so that un-maximising returns the
    // window there.
    WindowState saved{1280, 760, 1920, 0, 2100, 200, true, true, true, false};
    EXPECT_EQ(plan_restore(saved, std::vector{primary, secondary}),
              (RestorePlan{true, {{2100, 200}}, 1280, 760, true, false}));
    // At 2100 the earlier place is off the only monitor left, so the position is dropped while the
    // maximised flag stays.
    auto plan = plan_restore(saved, std::vector{primary});
    EXPECT_EQ(plan.position, std::nullopt);
    EXPECT_TRUE(plan.maximized);
}

TEST(WindowRestore, FlagsAsSavedAndAlwaysShown) {
    // The window is not maximised, so its place comes from x and y, 10 and 10, although the
    // earlier pair 0, 0 is on the monitor as well.
    WindowState saved{800, 500, 10, 10, 0, 0, false, false, false, true};
    EXPECT_EQ(plan_restore(saved, std::vector<Rect>{{0, 0, 1920, 1080}}),
              (RestorePlan{false, {{10, 10}}, 800, 500, false, true}));
}

TEST(WindowTracking, KeepsTheLastNormalGeometry) {
    // An observation lists x, y, width and height first, then maximized, minimized and fullscreen,
    // then visible and decorated. A WindowState starts with the size instead. With no earlier
    // place known, the first position fills both pairs.
    auto state = initial_state({100, 80, 1000, 620, false, false, false, true, true});
    EXPECT_EQ(state, (WindowState{1000, 620, 100, 80, 100, 80, false, true, true, false}));

    // A move shifts the old position, 100 and 80, into the earlier pair before the new one is
    // stored.
    record(state, {300, 200, 1100, 700, false, false, false, true, true});
    EXPECT_EQ(state, (WindowState{1100, 700, 300, 200, 100, 80, false, true, true, false}));

    // A resize in place keeps the earlier position as it was.
    record(state, {300, 200, 1200, 720, false, false, false, true, true});
    EXPECT_EQ(state, (WindowState{1200, 720, 300, 200, 100, 80, false, true, true, false}));

    struct Case { const char* what; Observed now; WindowState expected; };
    // While the window is maximised, minimised or full screen, its geometry is ignored and only
    // the flags are taken over, so the -32000 of a minimised window never reaches the saved state.
    // Being minimised is not saved at all.
    for (const auto& c : std::initializer_list<Case>{
             {"maximised", {0, 0, 1920, 1050, true, false, false, true, true},
              {1200, 720, 300, 200, 100, 80, true, true, true, false}},
             {"minimised", {-32000, -32000, 160, 30, false, true, false, true, true},
              {1200, 720, 300, 200, 100, 80, false, true, true, false}},
             {"full screen", {0, 0, 1920, 1080, false, false, true, true, true},
              {1200, 720, 300, 200, 100, 80, false, true, true, true}},
             {"hidden and undecorated", {300, 200, 1200, 720, false, false, false, false, false},
              {1200, 720, 300, 200, 100, 80, false, false, false, false}},
         }) {
        // Each case starts from the same state, so no row depends on the one before it.
        auto copy = state;
        record(copy, c.now);
        EXPECT_EQ(copy, c.expected) << c.what;
    }
}

TEST(WindowTracking, MaximiseReportedAfterItsMoveStillRestoresTheNormalPlace) {
    auto state = initial_state({2100, 200, 1280, 760, false, false, false, true, true});
    // Without the maximised flag this looks like an ordinary move, so 1920, 0 becomes the position
    // and 2100, 200 the earlier one.
    record(state, {1920, 0, 1280, 760, false, false, false, true, true});  // the move comes first
    // The position has not changed, so the earlier pair must stay. Shifting it again would put
    // 1920, 0 there and lose the normal place.
    record(state, {1920, 0, 2560, 1410, false, false, false, true, true});  // then the resize
    record(state, {1920, 0, 2560, 1410, true, false, false, true, true});  // then the flag
    // The flag is set by now, so the plan reads the earlier pair, and 2100, 200 lies on the second
    // monitor.
    auto plan = plan_restore(state, std::vector<Rect>{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}});
    EXPECT_TRUE(plan.maximized);
    EXPECT_EQ(plan.position, (std::pair<std::int32_t, std::int32_t>{2100, 200}));
}
