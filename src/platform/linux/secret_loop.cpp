#include "platform/linux/secret_loop.h"

namespace platform {
namespace {

// How long a cancelled call gets to report back before it is abandoned.
constexpr std::chrono::milliseconds settle{250};

// Shared by the loop and the call's callback. Freed by the loop once the call has reported, or by
// a late report after the loop gave up on it (possible while a later call iterates the same
// context); leaked if the call never reports at all.
struct Pending {
    GAsyncResult* result = nullptr;
    bool abandoned = false;
};

void on_reported(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    if (pending->abandoned) {
        delete pending;
        return;
    }
    pending->result = G_ASYNC_RESULT(g_object_ref(result));
}

// Iterates the context until the call has reported or `wait` has passed; true if it reported.
bool iterate_until(GMainContext* context, const Pending& pending, std::chrono::milliseconds wait) {
    bool passed = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(wait.count()));
    g_source_set_callback(
        timer,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &passed, nullptr);
    g_source_attach(timer, context);
    while (!pending.result && !passed) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return pending.result != nullptr;
}

}  // namespace

SecretLoop::SecretLoop() : m_context(g_main_context_new()) {}

SecretLoop::~SecretLoop() { g_main_context_unref(m_context); }

GRef<GAsyncResult> SecretLoop::run(std::chrono::milliseconds limit, AtLimit at_limit, const Start& start) {
    auto cancellable = GRef<GCancellable>(g_cancellable_new());
    auto* pending = new Pending;

    g_main_context_push_thread_default(m_context);
    start(at_limit == AtLimit::Cancel ? cancellable.get() : nullptr, on_reported, pending);
    if (!iterate_until(m_context, *pending, limit) && at_limit == AtLimit::Cancel) {
        g_cancellable_cancel(cancellable.get());
        iterate_until(m_context, *pending, settle);
    }
    g_main_context_pop_thread_default(m_context);

    if (!pending->result) {
        pending->abandoned = true;
        return {};
    }
    GRef<GAsyncResult> result(pending->result);
    delete pending;
    return result;
}

}  // namespace platform
