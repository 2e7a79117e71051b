// The baseline for start-up and memory: a bare WebKitGTK window whose empty page posts one message
// at load, or, with --page DIR, that shows DIR/index.html from the disk (whose script finds no bridge).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// The page's only script: one message on load, the counterpart of the app's first bridge call.
constexpr const char* page =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>"
    "<script>window.webkit.messageHandlers.bench.postMessage({kind: \"ready\"});</script>"
    "</body></html>";

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    g_free(jsc_value_to_json(message, 0));
    JSCValue* answer = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    const char* page_dir = argc == 3 && g_str_equal(argv[1], "--page") ? argv[2] : nullptr;
    if (argc != 1 && !page_dir) {
        g_printerr("usage: %s [--page DIR]\n", argv[0]);
        return 2;
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
    // WebKitGTK's default settings, untouched: the budgets compare against what a plain window costs.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_unref(content);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The app's window size, so that both paint the same area.
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 620);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);

    if (page_dir) {
        gchar* index = g_build_filename(page_dir, "index.html", nullptr);
        gchar* uri = g_filename_to_uri(index, nullptr, nullptr);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
        g_free(uri);
        g_free(index);
    } else {
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, nullptr);
    }
    gtk_main();
    return 0;
}
