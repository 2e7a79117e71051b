// The page's playback report as the media controls read it, and their requests as the page reads them.
#include <gtest/gtest.h>

#include "main/desktop.h"

using nlohmann::json;

namespace {

// A complete report in the page's units, with the status left open because it is the one member
// the tests vary.
json report(std::string status) {
    return {{"track", "400001"}, {"title", "Pista"}, {"status", std::move(status)}, {"length_ms", 90500},
            {"position_ms", 1500}, {"volume", 250}, {"can_play", true}, {"can_pause", true}, {"can_seek", false},
            {"can_next", true}, {"can_previous", false}, {"seeked", false}};
}

// Takes the same two steps as a real call: decode_args checks the JSON against the declared types,
// then playback_from interprets the values. The handler is empty because the command is never
// dispatched.
Result<platform::Playback> read(const json& args) {
    const Command command{"media_state", playback_args(), DirectFn([](const Args&, Reply) {})};
    auto decoded = decode_args(command, args);
    EXPECT_TRUE(decoded.has_value()) << decoded.error();
    return playback_from(*decoded);
}

}  // namespace

TEST(PlaybackArgs, ReadsTheReportInMicrosecondsAndRefusesAnUnknownStatus) {
    auto playback = read(report("Paused"));
    ASSERT_TRUE(playback.has_value());
    EXPECT_EQ(playback->status, platform::PlaybackStatus::Paused);
    // Milliseconds become microseconds: 90500 × 1000 = 90,500,000.
    EXPECT_EQ(playback->length_us, 90'500'000u);
    EXPECT_EQ(playback->position_us, 1'500'000u);
    EXPECT_EQ(playback->volume, 1.0);  // above the top is the top
    EXPECT_TRUE(playback->can_next);
    EXPECT_FALSE(playback->can_seek);
    // The status must match exactly: "Paused" was accepted above, yet lower-case "playing" is
    // refused. The type check lets all three through as text, so the 400 comes from playback_from.
    for (const char* status : {"playing", "Buffering", ""})
        EXPECT_EQ(read(report(status)), std::unexpected(fail(400, "Estado de reproducción inválido."))) << status;
}

TEST(MediaRequestPayload, NamesTheActionAndCarriesSecondsOnlyForASeek) {
    using platform::MediaAction;
    struct Case { platform::MediaRequest request; json payload; };
    // Play is given 3 seconds, and the payload must leave them out. Seek keeps its sign, so -2.5
    // stays negative.
    for (const auto& [request, payload] : std::initializer_list<Case>{
             {{MediaAction::Play, 3}, {{"action", "play"}}},
             {{MediaAction::PlayPause}, {{"action", "toggle"}}},
             {{MediaAction::Previous}, {{"action", "previous"}}},
             {{MediaAction::Seek, -2.5}, {{"action", "seek"}, {"seconds", -2.5}}},
             {{MediaAction::SetPosition, 61}, {{"action", "position"}, {"seconds", 61.0}}},
         })
        EXPECT_EQ(media_request_payload(request), payload);
}
