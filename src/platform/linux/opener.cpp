// The opener on Linux: `xdg-open`, watched from the main loop.
#include <condition_variable>
#include <mutex>
#include <optional>

#include <glib.h>

#include "platform/linux/gref.h"
#include "platform/linux/toolkit_language.h"
#include "platform/main_loop.h"
#include "platform/opener.h"

namespace platform {
namespace {

using Done = std::function<void(OpenOutcome)>;

// Lives from the spawn until the child has been reaped, which may be long after the answer.
struct Launch {
    Done done;
    guint grace_source = 0;

    void answer(OpenOutcome outcome) {
        if (!done) return;
        auto once = std::exchange(done, nullptr);
        once(outcome);
    }
};

gboolean on_grace(gpointer data) {
    auto* launch = static_cast<Launch*>(data);
    launch->grace_source = 0;
    launch->answer(OpenOutcome::Opened);
    return G_SOURCE_REMOVE;
}

void on_exit(GPid pid, gint wait_status, gpointer data) {
    std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
    if (launch->grace_source != 0) g_source_remove(launch->grace_source);
    g_spawn_close_pid(pid);
    launch->answer(g_spawn_check_wait_status(wait_status, nullptr) ? OpenOutcome::Opened : OpenOutcome::Failed);
}

gboolean on_spawn_failed(gpointer data) {
    std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
    launch->answer(OpenOutcome::Failed);
    return G_SOURCE_REMOVE;
}

// The target is the one argument, never parsed by a shell; `xdg-open` refuses "--", and an
// absolute path or an https link cannot be taken for an option.
void start(const std::string& target, std::chrono::milliseconds grace, Done done) {
    auto launch = std::make_unique<Launch>(Launch{std::move(done)});
    const gchar* argv[] = {"xdg-open", target.c_str(), nullptr};
    // The browser and the file manager speak the member's languages, not the toolkit's.
    const auto environment = child_environment();
    auto entries = entry_pointers(environment);
    GPid pid = 0;
    GError* raw = nullptr;
    const bool spawned =
        g_spawn_async(nullptr, const_cast<gchar**>(argv), entries.data(),
                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL),
                      nullptr, nullptr, &pid, &raw);
    GErrorPtr error(raw);
    if (!spawned) {
        // Answered from the main loop like every other outcome, never from inside this call.
        g_idle_add(on_spawn_failed, launch.release());
        return;
    }
    launch->grace_source = g_timeout_add(static_cast<guint>(grace.count()), on_grace, launch.get());
    g_child_watch_add(pid, on_exit, launch.release());
}

class XdgOpener final : public Opener {
public:
    explicit XdgOpener(OpenerSettings settings) : m_settings(settings) {}

    void open(std::string target, Done done) override { start(target, m_settings.grace, std::move(done)); }

    OpenOutcome open_and_wait(std::string target) override {
        // The thread that runs the main loop would wait here for its own loop.
        if (g_main_context_is_owner(g_main_context_default())) return OpenOutcome::Failed;

        struct Answer {
            std::mutex mutex;
            std::condition_variable ready;
            std::optional<OpenOutcome> outcome;
        };
        auto answer = std::make_shared<Answer>();
        post_to_main([target = std::move(target), grace = m_settings.grace, answer] {
            start(target, grace, [answer](OpenOutcome outcome) {
                std::lock_guard lock(answer->mutex);
                answer->outcome = outcome;
                answer->ready.notify_all();
            });
        });

        std::unique_lock lock(answer->mutex);
        answer->ready.wait(lock, [&] { return answer->outcome.has_value(); });
        return *answer->outcome;
    }

private:
    OpenerSettings m_settings;
};

}  // namespace

std::unique_ptr<Opener> make_opener(OpenerSettings settings) { return std::make_unique<XdgOpener>(settings); }

}  // namespace platform
