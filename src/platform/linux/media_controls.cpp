// MPRIS on Linux: org.mpris.MediaPlayer2 and its Player interface, served on the session bus.
#include <gio/gio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/linux/gref.h"
#include "platform/media_controls.h"

namespace platform {
namespace {

// Media controllers find players by the "org.mpris.MediaPlayer2." prefix, so only the last part is
// this program's own. The object path and the two interface names are fixed by MPRIS and must stay
// as they are.
constexpr const char* bus_name = "org.mpris.MediaPlayer2.tracknest";
constexpr const char* object_path = "/org/mpris/MediaPlayer2";
constexpr const char* root_interface = "org.mpris.MediaPlayer2";
constexpr const char* player_interface = "org.mpris.MediaPlayer2.Player";
constexpr const char* no_track = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// GDBus checks every call's arguments against this before a handler sees it: a call of the wrong
// signature, an unknown method or a write to a property gets a D-Bus error from GDBus itself.
constexpr const char* introspection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
    <method name="SetPosition">
      <arg name="TrackId" type="o" direction="in"/>
      <arg name="Position" type="x" direction="in"/>
    </method>
    <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// A track id of the page may hold any character; an object path element only [A-Za-z0-9_].
std::string track_path(const std::string& track) {
    if (track.empty()) return no_track;
    static constexpr char hex[] = "0123456789abcdef";
    // Each byte becomes two hex digits, so different ids can never share a path: "a1" ends in
    // "t6131". `call` relies on this when it compares a client's path with that of the current
    // track.
    std::string path = "/app/tracknest/desktop/track/t";
    for (unsigned char c : track) {
        path += hex[c >> 4];
        path += hex[c & 15];
    }
    return path;
}

const char* status_name(PlaybackStatus status) {
    switch (status) {
    case PlaybackStatus::Playing: return "Playing";
    case PlaybackStatus::Paused: return "Paused";
    case PlaybackStatus::Stopped: break;
    }
    // Placed after the switch so that a value outside the enum also gets a valid MPRIS status.
    return "Stopped";
}

struct NodeInfoUnref {
    void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};

// Keeps the last playback state and serves it both ways: `show` stores a new state and signals
// what changed, while property reads are answered from the stored one. Calls from the bus do not
// alter that state; they go to the handlers as requests, and the change becomes visible when
// `show` is called next.
class Mpris final : public MediaControls {
public:
    explicit Mpris(MediaHandlers handlers) : m_handlers(std::move(handlers)) {
        // Parsed before the name is requested, because `on_bus` walks these interfaces.
        m_node.reset(g_dbus_node_info_new_for_xml(introspection, nullptr));
        m_stamp = g_get_monotonic_time();
        // Reaching the bus happens off the main thread; without one, nothing is registered.
        m_owner = g_bus_own_name(G_BUS_TYPE_SESSION, bus_name, G_BUS_NAME_OWNER_FLAGS_NONE, &Mpris::on_bus, nullptr,
                                 nullptr, this, nullptr);
    }

    ~Mpris() override {
        // GDBus holds `this` as the callback data of the name and of the objects, so both are
        // given up before the fields go away.
        g_bus_unown_name(m_owner);
        if (m_connection)
            for (guint id : m_objects) g_dbus_connection_unregister_object(m_connection.get(), id);
    }

    // Stores the state even without a bus connection, so that a connection made later answers with
    // current values. The position is not among the announced changes: clients work it out from
    // the status and the rate, and hear of a jump through Seeked.
    void show(const Playback& next, bool seeked) override {
        const Playback before = m_state;
        m_state = next;
        m_stamp = g_get_monotonic_time();
        if (!m_connection) return;

        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        // The value comes from `player_property`, which reads `m_state`; the new state must
        // therefore be in place before the first call. With only the volume changed, the signal
        // carries Volume alone.
        auto add_if = [&](bool differs, const char* name) {
            if (differs) g_variant_builder_add(&changed, "{sv}", name, player_property(name));
        };
        add_if(before.status != next.status, "PlaybackStatus");
        add_if(before.track != next.track || before.title != next.title || before.length_us != next.length_us,
               "Metadata");
        add_if(before.volume != next.volume, "Volume");
        add_if(before.can_play != next.can_play, "CanPlay");
        add_if(before.can_pause != next.can_pause, "CanPause");
        add_if(before.can_seek != next.can_seek, "CanSeek");
        add_if(before.can_next != next.can_next, "CanGoNext");
        add_if(before.can_previous != next.can_previous, "CanGoPrevious");
        GVariant* properties = g_variant_builder_end(&changed);
        if (g_variant_n_children(properties) > 0) {
            // The list of invalidated properties is empty, since each changed one is sent with its
            // value.
            const gchar* none[] = {nullptr};
            g_dbus_connection_emit_signal(m_connection.get(), nullptr, object_path, "org.freedesktop.DBus.Properties",
                                          "PropertiesChanged",
                                          g_variant_new("(s@a{sv}^as)", player_interface, properties, none), nullptr);
        } else {
            // No signal takes over the empty dictionary here. Its reference is still floating, so
            // it is first made a real one and then dropped, which frees it.
            g_variant_unref(g_variant_ref_sink(properties));
        }
        // Sent after the property changes, so a client already knows the new track and status when
        // it gets the position.
        if (seeked)
            g_dbus_connection_emit_signal(m_connection.get(), nullptr, object_path, player_interface, "Seeked",
                                          g_variant_new("(x)", static_cast<gint64>(position())), nullptr);
    }

private:
    // GLib calls this once the bus is reached and before it asks for the name, so the objects are
    // there by the time clients can see the player.
    static void on_bus(GDBusConnection* connection, const gchar*, gpointer data) {
        auto& self = *static_cast<Mpris*>(data);
        // GDBus only lends the connection; the extra reference keeps it usable for `show` and the
        // destructor.
        self.m_connection = GRef<GDBusConnection>::ref(connection);
        static const GDBusInterfaceVTable vtable = {&Mpris::on_call, &Mpris::on_get, nullptr, {}};
        // The interface array ends with a null pointer. Both interfaces share one object path and
        // one vtable, and the handlers tell them apart by name.
        for (GDBusInterfaceInfo** info = self.m_node->interfaces; *info != nullptr; ++info) {
            guint id = g_dbus_connection_register_object(connection, object_path, *info, &vtable, data, nullptr, nullptr);
            // An id of 0 means the registration failed, and there is nothing to unregister later.
            if (id != 0) self.m_objects.push_back(id);
        }
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        static_cast<Mpris*>(data)->call(interface, method, parameters, invocation);
    }

    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                            GError**, gpointer data) {
        auto& self = *static_cast<Mpris*>(data);
        return std::string_view(interface) == root_interface ? self.root_property(name) : self.player_property(name);
    }

    // Each invocation must be answered exactly once, or the client waits until its timeout.
    // Ignored requests therefore get an empty reply as well; a new branch has to either fall
    // through to the last line or answer and return.
    void call(std::string_view interface, std::string_view method, GVariant* parameters,
              GDBusMethodInvocation* invocation) {
        if (interface == root_interface) {
            // The window stays the member's to close: Quit does nothing, as CanQuit says.
            if (method == "Raise" && m_handlers.raise) m_handlers.raise();
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        if (method == "OpenUri") {
            g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                                          "This player opens no address");
            return;
        }
        if (method == "Seek") {
            gint64 offset = 0;
            // The offset is relative and may be negative. MPRIS counts in microseconds and the
            // request in seconds, so 5000000 becomes 5.0 and -2500000 becomes -2.5.
            g_variant_get(parameters, "(x)", &offset);
            if (m_state.can_seek) act({MediaAction::Seek, static_cast<double>(offset) / 1e6});
        } else if (method == "SetPosition") {
            const char* track = nullptr;
            gint64 at = 0;
            // "&o" lends a pointer into `parameters` instead of copying the string, so `track`
            // must not be kept beyond this call.
            g_variant_get(parameters, "(&ox)", &track, &at);
            // A position for another track, or outside this one, is ignored.
            bool inside = at >= 0 && static_cast<std::uint64_t>(at) <= m_state.length_us;
            // The path check catches a client that still acts on the previous track. With a length
            // of 200000000, a position of 200000000 passes and 200000001 does not; with a length
            // of 0 only position 0 does.
            if (m_state.can_seek && inside && !m_state.track.empty() && track_path(m_state.track) == track)
                act({MediaAction::SetPosition, static_cast<double>(at) / 1e6});
        } else {
            // These methods take no arguments, so the request's second value is just 0.
            static const std::pair<std::string_view, MediaAction> plain[] = {
                {"Play", MediaAction::Play},   {"Pause", MediaAction::Pause}, {"PlayPause", MediaAction::PlayPause},
                {"Stop", MediaAction::Stop},   {"Next", MediaAction::Next},   {"Previous", MediaAction::Previous},
            };
            for (const auto& [name, action] : plain)
                if (name == method) act({action, 0});
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void act(MediaRequest request) {
        if (m_handlers.act) m_handlers.act(request);
    }

    GVariant* root_property(std::string_view name) const {
        if (name == "CanRaise") return g_variant_new_boolean(TRUE);
        if (name == "CanQuit" || name == "HasTrackList") return g_variant_new_boolean(FALSE);
        // GLib reads up to a terminating null, so the product name must be followed by one.
        if (name == "Identity") return g_variant_new_string(config::product_name.data());
        return g_variant_new_strv(nullptr, 0);  // no URI schemes, no MIME types: nothing is opened from outside
    }

    // Returns a floating value that GDBus or the builder in `show` takes over. The names and types
    // must agree with the introspection XML: a property added there without a branch here would
    // fall through to the boolean at the end.
    GVariant* player_property(std::string_view name) const {
        if (name == "PlaybackStatus") return g_variant_new_string(status_name(m_state.status));
        if (name == "Metadata") return metadata();
        if (name == "Position") return g_variant_new_int64(static_cast<gint64>(position()));
        if (name == "Volume") return g_variant_new_double(m_state.volume);
        if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate") return g_variant_new_double(1.0);
        if (name == "CanGoNext") return g_variant_new_boolean(m_state.can_next);
        if (name == "CanGoPrevious") return g_variant_new_boolean(m_state.can_previous);
        if (name == "CanPlay") return g_variant_new_boolean(m_state.can_play);
        if (name == "CanPause") return g_variant_new_boolean(m_state.can_pause);
        if (name == "CanSeek") return g_variant_new_boolean(m_state.can_seek);
        return g_variant_new_boolean(TRUE);  // CanControl
    }

    GVariant* metadata() const {
        GVariantBuilder entries;
        g_variant_builder_init(&entries, G_VARIANT_TYPE("a{sv}"));
        // The track id is present even when nothing is loaded; it is then the NoTrack path and the
        // only entry.
        g_variant_builder_add(&entries, "{sv}", "mpris:trackid",
                              g_variant_new_object_path(track_path(m_state.track).c_str()));
        if (!m_state.track.empty()) {
            // A GVariant string must be valid UTF-8, which a name from outside need not be.
            GCharPtr title(g_utf8_make_valid(m_state.title.c_str(), static_cast<gssize>(m_state.title.size())));
            g_variant_builder_add(&entries, "{sv}", "xesam:title", g_variant_new_string(title.get()));
            // A length of 0 stands for unknown here and in `position`, so the entry is left out
            // rather than sent as zero.
            if (m_state.length_us > 0)
                g_variant_builder_add(&entries, "{sv}", "mpris:length",
                                      g_variant_new_int64(static_cast<gint64>(m_state.length_us)));
        }
        return g_variant_builder_end(&entries);
    }

    // The page reports its position when it changes course; in between it runs at the normal rate.
    std::uint64_t position() const {
        // Playing from 10000000 with a stamp 2000000 microseconds old gives 12000000, cut to
        // 11000000 if the track is that long. Paused or stopped, the reported position stands
        // still.
        std::uint64_t at = m_state.position_us;
        if (m_state.status == PlaybackStatus::Playing) at += static_cast<std::uint64_t>(g_get_monotonic_time() - m_stamp);
        return m_state.length_us > 0 ? std::min(at, m_state.length_us) : at;
    }

    MediaHandlers m_handlers;
    // Owns the parsed interface descriptions.
    std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> m_node;
    guint m_owner = 0;
    // Empty until `on_bus` has run; `show` takes that as the sign that nobody can be told yet.
    GRef<GDBusConnection> m_connection;
    std::vector<guint> m_objects;
    Playback m_state;
    // Monotonic time in microseconds at which `m_state` was stored. It belongs with `position_us`
    // and must be renewed together with it; being monotonic, it is not moved by changes of the
    // wall clock.
    gint64 m_stamp = 0;
};

}  // namespace

std::unique_ptr<MediaControls> make_media_controls(MediaHandlers handlers) {
    return std::make_unique<Mpris>(std::move(handlers));
}

}  // namespace platform
