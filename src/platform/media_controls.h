// MediaControls: the desktop's media keys and media panel, in step with what the page plays.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

enum class PlaybackStatus { Stopped, Playing, Paused };

// What the page plays, as the page reports it.
struct Playback {
    std::string track;  // the page's id of the track; empty when there is none
    std::string title;
    PlaybackStatus status = PlaybackStatus::Stopped;
    std::uint64_t length_us = 0;  // 0 while unknown
    std::uint64_t position_us = 0;
    double volume = 1.0;
    bool can_play = false, can_pause = false, can_seek = false, can_next = false, can_previous = false;

    bool operator==(const Playback&) const = default;
};

enum class MediaAction { Play, Pause, PlayPause, Stop, Next, Previous, Seek, SetPosition };

// What the desktop asks of the player; `seconds` is the offset of a Seek and the target of a
// SetPosition.
struct MediaRequest {
    MediaAction action;
    double seconds = 0;
};

struct MediaHandlers {
    std::function<void(MediaRequest)> act;  // main thread
    std::function<void()> raise;            // main thread
};

class MediaControls {
public:
    virtual ~MediaControls() = default;
    // Main thread: the page's present playback; `seeked` when its position jumped.
    virtual void show(const Playback& playback, bool seeked) = 0;
};

// On Linux the MPRIS interfaces under org.mpris.MediaPlayer2.tracknest on the session bus, owned
// from when the bus is reached until this goes; without a session bus it does nothing.
std::unique_ptr<MediaControls> make_media_controls(MediaHandlers handlers);

}  // namespace platform
