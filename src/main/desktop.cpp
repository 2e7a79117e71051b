/*
 * Translates between the page's words and the platform's media types, and shows background
 * notifications. Two tables hold the spellings, one for each direction. Notices may come from
 * worker threads, so they copy their text and post the work to the main loop, where the focus is
 * asked and m_told_version is read and written; that is why no lock is needed.
 */
#include "main/desktop.h"

#include <algorithm>
#include <utility>

#include "config/config.h"
#include "platform/main_loop.h"

namespace {

// Names match exactly, case included: "playing" is refused with 400.
constexpr std::pair<std::string_view, platform::PlaybackStatus> statuses[] = {
    {"Playing", platform::PlaybackStatus::Playing},
    {"Paused", platform::PlaybackStatus::Paused},
    {"Stopped", platform::PlaybackStatus::Stopped},
};

// An action without an entry here would give a payload without "action".
constexpr std::pair<platform::MediaAction, std::string_view> actions[] = {
    {platform::MediaAction::Play, "play"},         {platform::MediaAction::Pause, "pause"},
    {platform::MediaAction::PlayPause, "toggle"},  {platform::MediaAction::Stop, "stop"},
    {platform::MediaAction::Next, "next"},         {platform::MediaAction::Previous, "previous"},
    {platform::MediaAction::Seek, "seek"},         {platform::MediaAction::SetPosition, "position"},
};

}  // namespace

// playback_from reads these by name, all but "seeked", which the command's handler reads; a rename
// has to be made on both sides.
std::vector<DeclaredArg> playback_args() {
    return {{"track", ArgType::Text},        {"title", ArgType::Text},      {"status", ArgType::Text},
            {"length_ms", ArgType::U32},     {"position_ms", ArgType::U32}, {"volume", ArgType::U32},
            {"can_play", ArgType::Bool},     {"can_pause", ArgType::Bool},  {"can_seek", ArgType::Bool},
            {"can_next", ArgType::Bool},     {"can_previous", ArgType::Bool}, {"seeked", ArgType::Bool}};
}

Result<platform::Playback> playback_from(const Args& args) {
    platform::Playback playback;
    const auto& status = args.text("status");
    bool known = false;
    for (const auto& [name, value] : statuses) {
        if (name == status) {
            playback.status = value;
            known = true;
        }
    }
    if (!known) return std::unexpected(fail(400, "Estado de reproducción inválido."));
    playback.track = args.text("track");
    playback.title = args.text("title");
    // Widening comes before the multiplication: 4,500,000 ms, an hour and a quarter, makes
    // 4,500,000,000 µs, which no longer fits 32 bits.
    playback.length_us = std::uint64_t{args.u32("length_ms")} * 1000;
    playback.position_us = std::uint64_t{args.u32("position_ms")} * 1000;
    // A percentage becomes a fraction: 80 gives 0.8, and anything above 100, such as 250, gives
    // 1.0.
    playback.volume = std::min(args.u32("volume"), 100u) / 100.0;
    playback.can_play = args.flag("can_play");
    playback.can_pause = args.flag("can_pause");
    playback.can_seek = args.flag("can_seek");
    playback.can_next = args.flag("can_next");
    playback.can_previous = args.flag("can_previous");
    return playback;
}

nlohmann::json media_request_payload(platform::MediaRequest request) {
    nlohmann::json payload = nlohmann::json::object();
    for (const auto& [action, name] : actions)
        if (action == request.action) payload["action"] = name;
    // Other actions go without "seconds", whatever the request holds there.
    if (request.action == platform::MediaAction::Seek || request.action == platform::MediaAction::SetPosition)
        payload["seconds"] = request.seconds;
    return payload;
}

void BackgroundNotices::download_finished(const std::string& name, const Result<std::string>& outcome) {
    if (outcome) notify("Descarga completada", name, "downloads");
    else notify("Descarga fallida", name + ": " + outcome.error().message, "downloads");
}

void BackgroundNotices::update_found(const std::string& version) {
    // The version is copied because the caller's string may be gone when this runs; `this` is a
    // bare pointer, so the object must outlive the posted work.
    platform::post_to_main([this, version] {
        // The quiet check comes back every few hours: each version is told of once.
        if (version == m_told_version) return;
        // The version counts as told only if the notice was shown. Found while the window has the
        // focus, it stays untold, and a later check can still announce it.
        if (show_now("Nueva versión de " + std::string(config::product_name) + " disponible.", "Versión " + version,
                     "settings"))
            m_told_version = version;
    });
}

void BackgroundNotices::notify(std::string title, std::string body, std::string target) {
    platform::post_to_main([this, title = std::move(title), body = std::move(body), target = std::move(target)] {
        // The result is ignored, so a download notice withheld because of the focus is not shown
        // later.
        show_now(title, body, target);
    });
}

bool BackgroundNotices::show_now(const std::string& title, const std::string& body, const std::string& target) {
    // The focus is the window's, known on the main thread only.
    if (m_window.focused()) return false;
    m_notifier.notify(title, body, target);
    return true;
}
