// The folder dialog on Linux: GtkFileChooserNative, run from the main loop.
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <gtk/gtk.h>

#include "platform/folder_dialog.h"
#include "platform/linux/gref.h"
#include "platform/linux/toolkit_language.h"
#include "platform/main_loop.h"

namespace platform {
namespace {

// Tall enough for a dozen folders in the list, low enough for a 768-pixel screen with a panel.
constexpr int max_height = 600;

struct Answer {
    std::mutex mutex;
    std::condition_variable ready;
    bool answered = false;
    std::optional<std::filesystem::path> folder;

    void give(std::optional<std::filesystem::path> chosen) {
        std::lock_guard lock(mutex);
        folder = std::move(chosen);
        answered = true;
        ready.notify_all();
    }
};

// Lives from show until the response; holds the dialog's only reference.
struct Showing {
    GRef<GtkFileChooserNative> dialog;
    std::shared_ptr<Answer> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* showing = static_cast<Showing*>(data);
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        // The file name in the system's own encoding: bytes, kept as they are.
        GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
        if (name) chosen = std::filesystem::path(name.get());
    }
    showing->answer->give(std::move(chosen));
    g_signal_handlers_disconnect_by_data(dialog, data);
    // Let go of the dialog once its signal has returned, not from inside it.
    post_to_main([showing] { delete showing; });
}

// GTK sizes its own dialog for some 45 lines of text, taller than a 768-pixel screen: keep the one
// just shown within the work area of the monitor it is on, with room to spare.
void fit_to_monitor() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        if (!GTK_IS_FILE_CHOOSER_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
        GtkWindow* window = GTK_WINDOW(item->data);
        GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
        GdkMonitor* monitor = shown ? gdk_display_get_monitor_at_window(display, shown) : nullptr;
        if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
        if (monitor == nullptr) continue;
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        const int most_height = std::min(area.height * 4 / 5, max_height);
        const int most_width = area.width * 9 / 10;
        if (height > most_height || width > most_width)
            gtk_window_resize(window, std::min(width, most_width), std::min(height, most_height));
    }
    g_list_free(windows);
}

class GtkFolderDialog final : public FolderDialog {
public:
    std::optional<std::filesystem::path> choose_and_wait(std::string title) override {
        if (g_main_context_is_owner(g_main_context_default())) return std::nullopt;

        auto answer = std::make_shared<Answer>();
        post_to_main([title = std::move(title), answer] {
            auto* showing = new Showing{GRef<GtkFileChooserNative>(gtk_file_chooser_native_new(
                                            title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Seleccionar", "_Cancelar")),
                                        answer};
            g_signal_connect(showing->dialog.get(), "response", G_CALLBACK(on_response), showing);
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(showing->dialog.get()));
            fit_to_monitor();
        });

        std::unique_lock lock(answer->mutex);
        answer->ready.wait(lock, [&] { return answer->answered; });
        return answer->folder;
    }
};

}  // namespace

std::unique_ptr<FolderDialog> make_folder_dialog() {
    // The dialog's own words come from GTK's translations: Spanish first, as the rest of the
    // window, then whatever the member's desktop asks for.
    prefer_spanish_messages();
    return std::make_unique<GtkFolderDialog>();
}

}  // namespace platform
