// Notifications on Linux: org.freedesktop.Notifications on the session bus, called without waiting.
#include <gio/gio.h>

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/gref.h"
#include "platform/notifier.h"

namespace platform {
namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";
// Notifications the service never reports closed are forgotten past this many.
constexpr std::size_t remembered = 32;

// Outlives the notifier while a bus call is under way: each call holds a reference of its own.
struct State {
    std::string app_name;
    std::function<void(const std::string&)> activated;
    GRef<GDBusConnection> connection;
    guint action_signal = 0, closed_signal = 0;
    std::deque<std::pair<guint32, std::string>> shown;  // service id, target
    bool gone = false;

    std::string take(guint32 id) {
        for (auto it = shown.begin(); it != shown.end(); ++it) {
            if (it->first == id) {
                auto target = std::move(it->second);
                shown.erase(it);
                return target;
            }
        }
        return {};
    }
};
using Shared = std::shared_ptr<State>;

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant* parameters,
               gpointer data) {
    auto& state = **static_cast<Shared*>(data);
    guint32 id = 0;
    // A signal of another shape is not the service's.
    if (std::string_view(member) == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        const char* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        // Only what this program showed is acted on; another program's notification is not ours.
        auto target = state.take(id);
        if (!target.empty() && state.activated) state.activated(target);
    } else if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        state.take(id);
    }
}

guint subscribe(const Shared& state, const char* member) {
    return g_dbus_connection_signal_subscribe(
        state->connection.get(), service, service, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_signal,
        new Shared(state), [](gpointer data) { delete static_cast<Shared*>(data); });
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Shared> state(static_cast<Shared*>(data));
    GRef<GDBusConnection> connection(g_bus_get_finish(result, nullptr));
    if (!connection || (*state)->gone) return;
    (*state)->connection = std::move(connection);
    (*state)->action_signal = subscribe(*state, "ActionInvoked");
    (*state)->closed_signal = subscribe(*state, "NotificationClosed");
}

struct Pending {
    Shared state;
    std::string title, body, target;
};

void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply == nullptr) return;  // no service, or one that failed: the notification is lost
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    auto& shown = pending->state->shown;
    shown.emplace_back(id, std::move(pending->target));
    if (shown.size() > remembered) shown.pop_front();
}

// A GVariant string must be valid UTF-8, which a file name or message from outside need not be.
GVariant* text(const std::string& value, bool markup = false) {
    GCharPtr valid(g_utf8_make_valid(value.c_str(), static_cast<gssize>(value.size())));
    if (!markup) return g_variant_new_string(valid.get());
    GCharPtr escaped(g_markup_escape_text(valid.get(), -1));
    return g_variant_new_string(escaped.get());
}

// A service that reads markup in the body would take a file name's "<" or "&" as markup.
bool reads_markup(GVariant* capabilities) {
    if (capabilities == nullptr) return true;  // unknown: escaping is the safe side
    GVariantIter* names = nullptr;
    const char* name = nullptr;
    bool markup = false;
    g_variant_get(capabilities, "(as)", &names);
    while (g_variant_iter_loop(names, "&s", &name))
        if (std::string_view(name) == "body-markup") markup = true;
    g_variant_iter_free(names);
    return markup;
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GVariant* capabilities = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    bool markup = reads_markup(capabilities);
    if (capabilities != nullptr) g_variant_unref(capabilities);
    auto& state = *pending->state;
    if (state.gone) return;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // "default" is the action of a click on the notification itself.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Abrir");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* arguments = g_variant_new("(@sus@s@sasa{sv}i)", text(state.app_name), 0u, "", text(pending->title),
                                        text(pending->body, markup), &actions, &hints, -1);
    // Without waiting: a slow service answers later or never, and nothing waits on it.
    g_dbus_connection_call(state.connection.get(), service, path, service, "Notify", arguments, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &on_shown, pending.release());
}

class FreedesktopNotifier final : public Notifier {
public:
    FreedesktopNotifier(std::string app_name, std::function<void(const std::string&)> activated)
        : m_state(std::make_shared<State>()) {
        m_state->app_name = std::move(app_name);
        m_state->activated = std::move(activated);
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, &on_bus, new Shared(m_state));
    }

    ~FreedesktopNotifier() override {
        m_state->gone = true;
        m_state->activated = nullptr;
        if (m_state->connection) {
            g_dbus_connection_signal_unsubscribe(m_state->connection.get(), m_state->action_signal);
            g_dbus_connection_signal_unsubscribe(m_state->connection.get(), m_state->closed_signal);
        }
    }

    void notify(const std::string& title, const std::string& body, const std::string& target) override {
        if (!m_state->connection) return;
        // The service may change between notifications, so it is asked each time; nothing waits.
        g_dbus_connection_call(m_state->connection.get(), service, path, service, "GetCapabilities", nullptr,
                               G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &on_capabilities,
                               new Pending{m_state, title, body, target});
    }

private:
    Shared m_state;
};

}  // namespace

std::unique_ptr<Notifier> make_notifier(std::string app_name, std::function<void(const std::string&)> activated) {
    return std::make_unique<FreedesktopNotifier>(std::move(app_name), std::move(activated));
}

}  // namespace platform
