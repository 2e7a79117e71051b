/*
 * Tracks the window's geometry and keeps it in a file between runs, in physical pixels. restore()
 * reads the states and applies the one under this label; configure and state events then call
 * observe(), which updates the entry in memory, and save() takes a last look and writes the file.
 * restore() has to come first, as it loads the other labels' entries that save() writes back.
 */
#include "shell/linux/window_keeper.h"

#include <vector>

namespace {

int scale_of(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

// Monitor rectangles in physical pixels, as the state file keeps them.
std::vector<shell::Rect> monitors() {
    std::vector<shell::Rect> rects;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        int scale = gdk_monitor_get_scale_factor(monitor);
        // GDK reports logical units: a monitor of 1920x1080 at scale 2 is kept as 3840x2160.
        rects.push_back({area.x * scale, area.y * scale, area.width * scale, area.height * scale});
    }
    return rects;
}

}  // namespace

WindowKeeper::WindowKeeper(GtkWindow* window, std::string label, std::filesystem::path file)
    : m_window(GRef<GtkWindow>::ref(window)), m_label(std::move(label)), m_file(std::move(file)) {
    // The handlers get a raw pointer to this object, so the destructor must disconnect those still
    // attached.
    m_configure_handler = g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    m_state_handler = g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), this);
}

WindowKeeper::~WindowKeeper() {
    // Destroying the window has already dropped its handlers.
    for (gulong handler : {m_configure_handler, m_state_handler})
        if (g_signal_handler_is_connected(m_window.get(), handler))
            g_signal_handler_disconnect(m_window.get(), handler);
}

void WindowKeeper::restore() {
    GtkWindow* window = m_window.get();
    // A file that cannot be read counts as having no saved states, and the window keeps its
    // configured geometry.
    m_states = shell::read_window_states(m_file).value_or(shell::WindowStates{});
    auto saved = m_states.find(m_label);
    if (saved == m_states.end()) return;
    // From here on observe() updates the saved entry instead of starting a fresh one.
    m_have_state = true;

    auto plan = shell::plan_restore(saved->second, monitors());
    int scale = scale_of(window);
    gtk_window_set_decorated(window, plan.decorated);
    // Under a window manager only the position asked for before mapping is honoured exactly.
    if (plan.position) gtk_window_move(window, plan.position->first / scale, plan.position->second / scale);
    // GTK wants logical units, so a saved width of 1600 at scale 2 asks for 800. A zero width or
    // height leaves the configured size.
    if (plan.width > 0 && plan.height > 0)
        gtk_window_set_default_size(window, static_cast<int>(plan.width) / scale, static_cast<int>(plan.height) / scale);
    if (plan.maximized) gtk_window_maximize(window);
    if (plan.fullscreen) gtk_window_fullscreen(window);
}

void WindowKeeper::save() {
    // Does nothing if the window is no longer mapped; the last observed state is then the one
    // written.
    observe();
    shell::write_window_states(m_file, m_states);
}

gboolean WindowKeeper::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<WindowKeeper*>(self)->observe();
    return FALSE;
}

gboolean WindowKeeper::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto& keeper = *static_cast<WindowKeeper*>(self);
    // The flags are kept because observe() also runs on configure events, which do not carry them,
    // and takes minimized and fullscreen from here.
    keeper.m_flags = event->new_window_state;
    keeper.observe();
    return FALSE;
}

void WindowKeeper::observe() {
    GtkWindow* window = m_window.get();
    // Before mapping the toolkit reports the position asked for, not where the window is.
    if (!gtk_widget_get_mapped(GTK_WIDGET(window))) return;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    int scale = scale_of(window);
    shell::Observed now{
        .x = x * scale,
        .y = y * scale,
        .width = static_cast<std::uint32_t>(width * scale),
        .height = static_cast<std::uint32_t>(height * scale),
        .maximized = gtk_window_is_maximized(window) != FALSE,
        .minimized = (m_flags & GDK_WINDOW_STATE_ICONIFIED) != 0,
        .fullscreen = (m_flags & GDK_WINDOW_STATE_FULLSCREEN) != 0,
        .visible = gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE,
        .decorated = gtk_window_get_decorated(window) != FALSE,
    };
    // An existing entry is updated by record(), which gets both the old state and the new
    // observation; without one, the first observation becomes the entry.
    if (m_have_state) {
        shell::record(m_states[m_label], now);
    } else {
        m_states[m_label] = shell::initial_state(now);
        m_have_state = true;
    }
}
