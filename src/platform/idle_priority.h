// Idle priority: background work that yields to everything the member is doing.
#pragma once

namespace platform {

// Lowers the calling thread alone to the system's idle level.
void lower_thread_priority();

}  // namespace platform
