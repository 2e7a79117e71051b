#include "platform/main_loop.h"

#include <glib.h>

namespace platform {

// An idle source on the default main context rather than g_main_context_invoke, which runs the
// function on the calling thread when the loop has stopped and the context is free to be taken.
void post_to_main(std::function<void()> function) {
    using Fn = std::function<void()>;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer f) -> gboolean {
            (*static_cast<Fn*>(f))();
            return G_SOURCE_REMOVE;
        },
        new Fn(std::move(function)), [](gpointer f) { delete static_cast<Fn*>(f); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

}  // namespace platform
