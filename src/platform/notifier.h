// Notifier: desktop notifications the member can click to come back to the window.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class Notifier {
public:
    virtual ~Notifier() = default;
    // Main thread: shows the notification and returns at once; a missing or slow notification
    // service only means it never shows. Activating it hands `target` to the activation handler.
    virtual void notify(const std::string& title, const std::string& body, const std::string& target) = 0;
};

// On Linux org.freedesktop.Notifications on the session bus. `activated` runs on the main thread.
std::unique_ptr<Notifier> make_notifier(std::string app_name, std::function<void(const std::string& target)> activated);

}  // namespace platform
