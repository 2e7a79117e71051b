// The desktop integrations joined to the page: media controls and background notifications.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "failure/failure.h"
#include "platform/app_window.h"
#include "platform/media_controls.h"
#include "platform/notifier.h"
#include "shell/command.h"

// The page's event by which the desktop asks the player to act, and the one that shows a view.
inline constexpr std::string_view media_control_event = "media-control";
inline constexpr std::string_view show_view_event = "show-view";

// The arguments of the command by which the page reports what it plays.
std::vector<DeclaredArg> playback_args();
// Fails with 400 on a status the page does not report.
Result<platform::Playback> playback_from(const Args& args);

// The payload of `media_control_event`: {"action": …} and, for a seek, "seconds".
nlohmann::json media_request_payload(platform::MediaRequest request);

// Tells of finished work with a notification, only while the window does not have the focus:
// with the focus, the page's own notice line tells.
class BackgroundNotices {
public:
    BackgroundNotices(platform::AppWindow& window, platform::Notifier& notifier)
        : m_window(window), m_notifier(notifier) {}

    // Any thread; never waits.
    void download_finished(const std::string& name, const Result<std::string>& outcome);
    void update_found(const std::string& version);

private:
    void notify(std::string title, std::string body, std::string target);
    // Main thread: false while the window has the focus.
    bool show_now(const std::string& title, const std::string& body, const std::string& target);

    platform::AppWindow& m_window;
    platform::Notifier& m_notifier;
    std::string m_told_version;  // main thread only
};
