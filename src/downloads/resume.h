// run_job: one run of a queued job, resuming its partial file where the host allows it.
#pragma once

#include <atomic>
#include <functional>

#include "downloads/job.h"
#include "failure/failure.h"
#include "state/data.h"

// What the queue asks of a running job; read at every chunk.
enum class StopRequest : int { None = 0, Pause = 1, Cancel = 2 };

struct JobOutcome {
    enum class Kind { Done, Paused, Cancelled, Failed } kind = Kind::Failed;
    Failure failure{};
    bool resumable = false;  // Failed with the partial file kept for the next run
};

struct JobHooks {
    std::function<void(const Job&)> progress;  // received, total or speed moved (at most every interval)
    std::function<void(const Job&)> persist;   // the partial file or its validator changed
};

// Runs under a slot the caller holds. Asks a fresh link, sends "Range: bytes=N-" with If-Range
// when the job kept N bytes, appends on a matching 206 and starts over in the same file on a
// 200, a 206 that starts elsewhere or names another version, or a 416 that names another length
// than the file holds (one that names it means the file is whole). Size check, full sync,
// access check and the move that never replaces anything as for `download`. On Done the job
// holds the saved path; on a failure that can't be resumed, and on cancel, its partial file is
// gone.
JobOutcome run_job(Data& data, Job& job, const std::atomic<StopRequest>& stop, const JobHooks& hooks);
