// WindowKeeper: restores the window's saved geometry at start and writes it back at exit.
#pragma once

#include <filesystem>
#include <string>

#include <gtk/gtk.h>

#include "platform/linux/gref.h"
#include "shell/window_state.h"

class WindowKeeper {
public:
    WindowKeeper(GtkWindow* window, std::string label, std::filesystem::path file);
    WindowKeeper(const WindowKeeper&) = delete;
    WindowKeeper& operator=(const WindowKeeper&) = delete;
    ~WindowKeeper();

    // Before the window is shown: applies the saved state, or keeps the configured one.
    void restore();
    // At exit: takes the window's last state and writes the whole file; a failure is not reported.
    void save();

private:
    static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    void observe();

    // Its own reference: the window is destroyed when it closes, before the keeper goes.
    GRef<GtkWindow> m_window;
    std::string m_label;
    std::filesystem::path m_file;
    shell::WindowStates m_states;
    bool m_have_state = false;
    GdkWindowState m_flags = GdkWindowState(0);
    gulong m_configure_handler = 0, m_state_handler = 0;
};
