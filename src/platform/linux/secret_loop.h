// SecretLoop: a main context of its own on which asynchronous libsecret calls run to a limit.
#pragma once

#include <chrono>
#include <functional>

#include <gio/gio.h>

#include "platform/linux/gref.h"

namespace platform {

// libsecret's blocking calls cannot be bounded: once an unlock prompt is dismissed (by a cancel,
// or by the member), libsecret 0.20 never completes the call, so a blocking call waits forever.
// Each call is therefore started asynchronously, and this loop stops waiting at the limit.
class SecretLoop {
public:
    SecretLoop();
    ~SecretLoop();
    SecretLoop(const SecretLoop&) = delete;
    SecretLoop& operator=(const SecretLoop&) = delete;

    enum class AtLimit {
        // Cancel the call and give it a moment to report. Only for calls that never prompt: a
        // cancel dismisses a pending unlock prompt, and gnome-keyring 42 aborts when that happens.
        Cancel,
        // Stop waiting and leave the call, and any prompt it shows, to finish on its own.
        Abandon,
    };

    using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

    // Starts the call with this loop's context as the thread default and iterates the context on
    // the calling thread until the call reports. Empty when it had not reported by the limit. The
    // calls of one loop must not overlap.
    GRef<GAsyncResult> run(std::chrono::milliseconds limit, AtLimit at_limit, const Start& start);

private:
    GMainContext* m_context;
};

}  // namespace platform
