#include "platform/file_monitor.h"

#include <gio/gio.h>

#include <mutex>
#include <system_error>
#include <vector>

#include "platform/linux/gref.h"

namespace platform {
namespace {

bool is_hidden(GFile* file) {
    GCharPtr name(g_file_get_basename(file));
    return name && name.get()[0] == '.';
}

// GIO watches one folder per monitor; the monitors live on the main loop, where their signals run.
struct Watches {
    std::function<void()> changed;
    std::vector<GRef<GFileMonitor>> monitors;

    void clear() {
        for (auto& monitor : monitors) {
            g_signal_handlers_disconnect_by_data(monitor.get(), this);
            g_file_monitor_cancel(monitor.get());
        }
        monitors.clear();
    }

    void add(const std::filesystem::path& folder) {
        GRef<GFile> file(g_file_new_for_path(folder.c_str()));
        GRef<GFileMonitor> monitor(g_file_monitor_directory(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr));
        if (!monitor) return;
        g_signal_connect(monitor.get(), "changed",
                         G_CALLBACK(+[](GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent, gpointer self) {
                             // A download writing its hidden part file would ask for a scan at
                             // every write; its rename to the final name is what counts.
                             if (is_hidden(file) && (other == nullptr || is_hidden(other))) return;
                             static_cast<Watches*>(self)->changed();
                         }), this);
        monitors.push_back(std::move(monitor));
    }

    void watch(const std::filesystem::path& folder) {
        clear();
        if (folder.empty()) return;
        add(folder);
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator walk(folder, error), end; !error && walk != end;
             walk.increment(error)) {
            if (walk->path().filename().string().starts_with(".")) {
                walk.disable_recursion_pending();
                continue;
            }
            if (walk->is_directory(error) && !walk->is_symlink(error)) add(walk->path());
        }
    }
};

class GioFileMonitor final : public FileMonitor {
public:
    explicit GioFileMonitor(std::function<void()> changed) : m_watches(new Watches{std::move(changed), {}}) {}
    ~GioFileMonitor() override {
        // The watches belong to the main loop; they end there, after any watch still on its way.
        g_main_context_invoke(nullptr, +[](gpointer watches) -> gboolean {
            auto* owned = static_cast<Watches*>(watches);
            owned->clear();
            delete owned;
            return G_SOURCE_REMOVE;
        }, m_watches);
    }

    void watch(std::filesystem::path folder) override {
        struct Request {
            Watches* watches;
            std::filesystem::path folder;
        };
        g_main_context_invoke(nullptr, +[](gpointer data) -> gboolean {
            std::unique_ptr<Request> request(static_cast<Request*>(data));
            request->watches->watch(request->folder);
            return G_SOURCE_REMOVE;
        }, new Request{m_watches, std::move(folder)});
    }

private:
    Watches* m_watches;
};

}  // namespace

std::unique_ptr<FileMonitor> make_file_monitor(std::function<void()> changed) {
    return std::make_unique<GioFileMonitor>(std::move(changed));
}

}  // namespace platform
