#include "platform/idle_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

void lower_thread_priority() {
    // On Linux both calls act on the calling thread when given its own id.
    sched_param none{};
    if (sched_setscheduler(0, SCHED_IDLE, &none) != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
}

}  // namespace platform
