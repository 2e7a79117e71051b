/*
 * Builds and runs the main window around a WebKit view. create() opens the display and stores the
 * options and page files; run() makes the context, view and window, restores the geometry, asks
 * setup for the commands, and connects dispatcher and bridge before it loads the page and enters
 * the GTK loop. A close by key, by the page or through close() raises the delete-event, which
 * saves the window state, and the window's destruction ends the loop. The callbacks share one
 * Parts object by raw pointer, so it must stay at one address.
 */
#include "shell/shell.h"

#include <webkit2/webkit2.h>

#include <cstdio>

#include "config/config.h"
#include "platform/failure_log.h"
#include "platform/linux/gref.h"
#include "platform/main_loop.h"
#include "shell/linux/bridge.h"
#include "shell/dispatcher.h"
#include "shell/linux/error_recorder.h"
#include "shell/page_events.h"
#include "shell/linux/page_scheme.h"
#include "shell/linux/window_keeper.h"

namespace {

class ShellWindow final : public platform::AppWindow {
public:
    explicit ShellWindow(GtkWindow* const& window) : m_window(window) {}
    bool focused() const override { return m_window != nullptr && gtk_window_is_active(m_window); }
    void raise() override {
        if (m_window != nullptr) gtk_window_present(m_window);
    }

private:
    // A reference to the pointer in Parts, not a copy: it is null before run() creates the window
    // and null again once the window is destroyed, and both states are seen here.
    GtkWindow* const& m_window;
};

}  // namespace

// The member order matters. The routes refer to the page and options above them, and destruction
// runs upwards: the bridge goes before the dispatcher and events it borrows, and the context
// before the routes it serves from. Since the struct holds references into itself, it is built on
// the heap and never moved.
struct Shell::Parts {
    ShellOptions options;
    PageFiles page;
    PageRoutes routes{page, options.local_files};
    GRef<WebKitWebContext> context;
    GtkWindow* window = nullptr;
    ShellWindow app_window{window};
    WebKitWebView* view = nullptr;
    std::unique_ptr<WindowKeeper> keeper;
    std::unique_ptr<PageEvents> events;
    std::unique_ptr<Dispatcher> dispatcher;
    std::unique_ptr<Bridge> bridge;
};

namespace {

// TRUE means the decision has been made here; FALSE leaves it to WebKit's default. Requests for a
// new window are dropped, so a link that asks for one opens nothing.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // The message channel is open to whatever the view shows, so it only ever shows our page;
        // this also keeps a file dropped on the window from replacing it.
        if (uri == nullptr || !is_page_uri(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// A reload starts a load too, so the page events are reset for each new document. The events exist
// by then, because run() creates them before its first load.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer parts) {
    if (event == WEBKIT_LOAD_STARTED) static_cast<Shell::Parts*>(parts)->events->reset();
}

// The state is saved here because the window is still mapped; after destruction there is no
// geometry left to read. FALSE lets GTK go on and destroy the window.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer parts) {
    static_cast<Shell::Parts*>(parts)->keeper->save();
    return FALSE;
}

// Closing the window rather than destroying it raises the delete-event, so a page that closes
// itself also saves the state.
void on_view_close(WebKitWebView*, gpointer parts) { gtk_window_close(static_cast<Shell::Parts*>(parts)->window); }

gboolean on_close_key(GtkAccelGroup*, GObject* window, guint, GdkModifierType, gpointer) {
    gtk_window_close(GTK_WINDOW(window));
    return TRUE;
}

// Ctrl+Q and Ctrl+W close the window as its close button does, so the window state is saved on
// the way out. Window accelerators come before the view, so a focused field cannot take them.
void add_close_keys(GtkWindow* window) {
    GRef<GtkAccelGroup> keys(gtk_accel_group_new());
    for (guint key : {GDK_KEY_q, GDK_KEY_w})
        gtk_accel_group_connect(keys.get(), key, GDK_CONTROL_MASK, GtkAccelFlags(0),
                                g_cclosure_new(G_CALLBACK(on_close_key), nullptr, nullptr));
    gtk_window_add_accel_group(window, keys.get());
}

// Automation gets the one view the window already shows instead of a new one. run() marks that
// view as controlled by automation under the same option that enables sessions.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer parts) {
    return static_cast<Shell::Parts*>(parts)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer parts) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, config::product_name.data());
    unsigned major = 0, minor = 0, micro = 0;
    // "1.4.2" gives 1, 4 and 2; a part that cannot be read keeps its 0.
    std::sscanf(config::version().data(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), parts);
}

// The scheme is registered before the context is handed out, so no view can load a page address
// ahead of its handler. The routes go in by reference to Parts, which therefore has to outlive the
// context.
GRef<WebKitWebContext> make_context(Shell::Parts& parts) {
    const auto& options = parts.options;
    GRef<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", options.data_dir.c_str(), "base-cache-directory", options.cache_dir.c_str(), nullptr));
    GRef<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
    register_page_scheme(context.get(), parts.routes);
    if (!options.trusted_cert_pem.empty()) {
        // Media play straight from the service's host: trust its own certificate for that host only.
        GErrorPtr error;
        GError* raw = nullptr;
        GRef<GTlsCertificate> cert(g_tls_certificate_new_from_pem(options.trusted_cert_pem.c_str(), -1, &raw));
        error.reset(raw);
        // Text that does not parse gives a null certificate; no exception is then added and the
        // host keeps WebKit's normal check.
        if (cert)
            webkit_web_context_allow_tls_certificate_for_host(context.get(), cert.get(), options.trusted_host.c_str());
    }
    if (options.automation) {
        webkit_web_context_set_automation_allowed(context.get(), TRUE);
        g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started), &parts);
    }
    return context;
}

}  // namespace

Shell::Shell(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}

// The work is posted to the main loop, where GTK calls belong. The window pointer is read when the
// function runs, not when it is posted, so a window destroyed in between is skipped.
void Shell::close() {
    platform::post_to_main([&p = *m_parts] {
        if (p.window != nullptr) gtk_window_close(p.window);
    });
}

// Usable before run() as well: without a window it reports no focus, and raising does nothing.
platform::AppWindow& Shell::window() { return m_parts->app_window; }

Shell::~Shell() = default;

std::expected<std::unique_ptr<Shell>, std::string> Shell::create(ShellOptions options, PageFiles page) {
    // No command-line arguments reach the toolkit: the program takes no options of its own.
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
    auto parts = std::make_unique<Parts>();
    parts->options = std::move(options);
    // The routes were bound to this member when Parts was built, so they see the files moved in
    // here.
    parts->page = std::move(page);
    return std::unique_ptr<Shell>(new Shell(std::move(parts)));
}

// Blocks until the window is destroyed, then returns 0; a failed setup returns 101 without loading
// the page or entering the loop.
int Shell::run(const Setup& setup) {
    Parts& parts = *m_parts;
    parts.context = make_context(parts);

    GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
    if (parts.options.automation) add_error_recorder(content.get());
    // These three properties can be set only at construction, so the view is made with
    // g_object_new.
    parts.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", parts.context.get(),
                                              "user-content-manager", content.get(), "is-controlled-by-automation",
                                              parts.options.automation, nullptr));
    // Forced compositing holds ~80 MiB more in the web process while the window is open; our page needs none of it.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(parts.view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(parts.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(parts.view, "load-changed", G_CALLBACK(on_load_changed), &parts);
    g_signal_connect(parts.view, "close", G_CALLBACK(on_view_close), &parts);

    const auto& settings = config::window;
    parts.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(parts.window, settings.title.data());
    gtk_window_set_default_size(parts.window, settings.width, settings.height);
    gtk_window_set_resizable(parts.window, settings.resizable);
    gtk_window_set_decorated(parts.window, settings.decorated);
    if (settings.maximized) gtk_window_maximize(parts.window);
    if (settings.fullscreen) gtk_window_fullscreen(parts.window);
    // The minimum is set on the view, and the window cannot shrink below what its child requests.
    gtk_widget_set_size_request(GTK_WIDGET(parts.view), settings.min_width, settings.min_height);
    gtk_container_add(GTK_CONTAINER(parts.window), GTK_WIDGET(parts.view));
    g_signal_connect(parts.window, "delete-event", G_CALLBACK(on_delete), &parts);
    add_close_keys(parts.window);
    g_signal_connect(parts.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // Sets parts.window to null on destruction. The null checks in ShellWindow and Shell::close
    // rely on it.
    g_signal_connect(parts.window, "destroy", G_CALLBACK(gtk_widget_destroyed), &parts.window);

    parts.keeper =
        std::make_unique<WindowKeeper>(parts.window, std::string(settings.label), parts.options.window_state_file);
    // Comes after the configured size and flags so that saved values replace them, and before the
    // window is shown.
    parts.keeper->restore();
    if (settings.visible) gtk_widget_show_all(GTK_WIDGET(parts.window));

    parts.events = std::make_unique<PageEvents>(&platform::post_to_main);
    auto commands = setup(*parts.events);
    if (!commands) {
        std::fprintf(stderr, "%s: setup failed: %s\n", config::product_name.data(), commands.error().c_str());
        return 101;
    }
    Dispatcher::OnFailure on_failure;
    if (!parts.options.failure_log.empty()) {
        // std::function needs a closure that can be copied; the shared pointer allows that and
        // keeps the log open as long as the dispatcher holds the callback. With no log path the
        // callback stays empty.
        auto log = std::make_shared<platform::FailureLog>(parts.options.failure_log);
        on_failure = [log](std::string_view command, const Failure& failure) { log->write(command, failure); };
    }
    parts.dispatcher = std::make_unique<Dispatcher>(std::move(*commands), &platform::post_to_main, std::move(on_failure));
    // Must precede the load below: the script is injected at document start, so a page loaded
    // earlier would run without its channel.
    parts.bridge = std::make_unique<Bridge>(content.get(), *parts.dispatcher, *parts.events);

    webkit_web_view_load_uri(parts.view, (std::string(page_origin) + "/" + std::string(settings.page)).c_str());
    gtk_main();
    return 0;
}
