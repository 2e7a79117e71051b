// Test helpers for code that answers through the main loop or hands targets to xdg-open.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

// xdg-open finds no desktop environment, no display and no bus, so it hands its target to
// $BROWSER: a recording stand-in, or `false` for the failure path.
inline void plain_xdg_open(const std::string& browser) {
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION",
                             "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DISPLAY", "WAYLAND_DISPLAY"})
        unsetenv(name);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    setenv("BROWSER", browser.c_str(), 1);
}

// What record-browser.sh wrote: the arguments of every run so far, in order.
inline std::vector<std::string> recorded_arguments(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
    return arguments;
}

// Turns the default main loop, as the app's main thread does, until `done` holds; false when
// the limit passed first.
inline bool turn_loop_until(const std::function<bool()>& done,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
