// The main loop: how work reaches the thread that runs it.
#pragma once

#include <functional>

namespace platform {

// Queues the function on the main loop; safe from any thread. It never runs on the calling
// thread, not even when the loop has stopped.
void post_to_main(std::function<void()> function);

}  // namespace platform
