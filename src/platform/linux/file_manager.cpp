/*
 * Asks the desktop's file manager over the session bus to show a file, without blocking the
 * caller. Control passes from g_bus_get to bus_ready, then through the D-Bus call to answered. One
 * heap-allocated ShowRequest travels along as the callback data, and whichever callback ends the
 * chain calls `done` and frees it.
 */
#include "platform/file_manager.h"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/linux/gref.h"

namespace platform {
namespace {

struct ShowRequest {
    std::string uri;
    std::function<void(bool)> done;
};

// A null reply means the call failed or timed out; a reply says only that the file manager
// accepted the request.
void answered(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw);
    GErrorPtr error(raw);
    if (reply) g_variant_unref(reply);
    request->done(reply != nullptr);
}

// The unique_ptr frees the request if there is no bus. Otherwise release() at the end hands it on
// to answered, so it must stay the last use of the request here.
void bus_ready(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
    GError* raw = nullptr;
    GRef<GDBusConnection> bus(g_bus_get_finish(result, &raw));
    GErrorPtr error(raw);
    if (!bus) return request->done(false);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", request->uri.c_str());
    // A bus with no file manager answers an error at once; the time limit covers one that hangs.
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5'000, nullptr, answered, request.release());
}

}  // namespace

// `done` runs later from the main context of the calling thread, so that context must be iterating
// for an answer to arrive.
void show_in_file_manager(const std::filesystem::path& file, std::function<void(bool)> done) {
    GRef<GFile> location(g_file_new_for_path(file.c_str()));
    GCharPtr uri(g_file_get_uri(location.get()));
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, bus_ready, new ShowRequest{uri.get(), std::move(done)});
}

}  // namespace platform
