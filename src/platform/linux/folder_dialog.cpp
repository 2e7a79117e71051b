// The folder dialog on Linux: GtkFileChooserNative, run from the main loop.
#include <condition_variable>
#include <mutex>

#include <gtk/gtk.h>

#include "platform/folder_dialog.h"
#include "platform/linux/gref.h"
#include "platform/main_loop.h"

namespace platform {
namespace {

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

class GtkFolderDialog final : public FolderDialog {
public:
    std::optional<std::filesystem::path> choose_and_wait(std::string title) override {
        if (g_main_context_is_owner(g_main_context_default())) return std::nullopt;

        auto answer = std::make_shared<Answer>();
        post_to_main([title = std::move(title), answer] {
            auto* showing = new Showing{GRef<GtkFileChooserNative>(gtk_file_chooser_native_new(
                                            title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr)),
                                        answer};
            g_signal_connect(showing->dialog.get(), "response", G_CALLBACK(on_response), showing);
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(showing->dialog.get()));
        });

        std::unique_lock lock(answer->mutex);
        answer->ready.wait(lock, [&] { return answer->answered; });
        return answer->folder;
    }
};

}  // namespace

std::unique_ptr<FolderDialog> make_folder_dialog() { return std::make_unique<GtkFolderDialog>(); }

}  // namespace platform
