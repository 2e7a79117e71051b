// AppWindow: what the desktop integrations may do with the one window.
#pragma once

namespace platform {

class AppWindow {
public:
    virtual ~AppWindow() = default;
    // Main thread: whether the window has the keyboard focus; false while it does not exist.
    virtual bool focused() const = 0;
    // Main thread: brings the window forward and gives it the focus.
    virtual void raise() = 0;
};

}  // namespace platform
