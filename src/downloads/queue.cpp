/*
 * Runs the download queue: worker threads fetch the listed jobs while the page's commands change
 * them. A command sets a job's state under m_lock and, when a worker holds the job, leaves a stop
 * request. The worker runs its own copy through run_job without the lock, and finish then merges
 * the result with whatever state a command set meanwhile. The entries, their stop requests and the
 * queue file are shared this way, so functions ending in _locked expect the caller to hold m_lock.
 * start must run before jobs are fetched.
 */
#include "downloads/queue.h"

#include <algorithm>

#include "downloads/partial_file.h"
#include "library/file_url.h"

namespace {

Failure unknown_job() { return fail(404, "La descarga ya no está en la lista."); }

}  // namespace

Queue::Queue(Data& data, platform::Events& events, std::filesystem::path file)
    : m_data(data), m_events(events), m_file(std::move(file)) {}

Queue::~Queue() {
    // The slot callbacks capture this queue, so they are detached before anything of it is torn
    // down.
    m_data.download_slots.on_free(nullptr);
    m_data.download_slots.on_wanted(nullptr);
    {
        std::lock_guard lock(m_lock);
        for (auto& entry : m_entries)
            if (entry.busy) entry.stop->store(StopRequest::Pause);
    }
    // All workers are asked to stop before any is joined, so they wind down together. The lock is
    // free again by now, because a worker needs it in finish before it can end.
    for (auto& worker : m_workers) worker.request_stop();
    m_workers.clear();  // joins
}

void Queue::start() {
    {
        std::lock_guard lock(m_lock);
        // Loaded before the workers exist, so their first look at the list already finds the kept
        // jobs.
        load_locked();
    }
    m_data.download_slots.on_free([this] {
        std::lock_guard lock(m_lock);
        m_slot_freed = true;
        m_wake.notify_all();
    });
    m_data.download_slots.on_wanted([this] { return yield_slot(); });
    for (int i = 0; i < DownloadSlots::count; ++i)
        m_workers.emplace_back([this](std::stop_token token) { work(token); });
}

// Each pass waits for a queued job first and for a permit second, so a worker with nothing to do
// leaves the slots to other transfers.
void Queue::work(std::stop_token token) {
    while (!token.stop_requested()) {
        // Declared before the lock, so that it goes back after the lock is let go: giving it
        // back wakes the workers, under that lock.
        std::optional<DownloadSlots::Permit> permit;
        std::unique_lock lock(m_lock);
        // A job can be Queued and still busy, when it was paused and resumed before its worker
        // stopped. It is passed over until finish clears the mark, so that two workers do not
        // write to one partial file.
        auto waiting = [&] {
            return std::ranges::any_of(m_entries, [](const Entry& e) { return e.job.state == JobState::Queued && !e.busy; });
        };
        if (!m_wake.wait(lock, token, waiting)) return;
        // Cleared before asking for a permit, not after: a slot freed between a failed try_one and
        // the wait below sets the flag again, and the wait then returns at once instead of missing
        // the wake-up.
        m_slot_freed = false;
        lock.unlock();
        permit = m_data.download_slots.try_one();
        lock.lock();
        if (!permit) {
            // Both slots are taken: wait until one comes back (a second is a safety net).
            m_wake.wait_for(lock, token, std::chrono::seconds(1), [&] { return m_slot_freed; });
            continue;
        }
        // In the order added: the first waiting job.
        auto next = std::ranges::find_if(m_entries, [](const Entry& e) { return e.job.state == JobState::Queued && !e.busy; });
        // The lock was open while the permit was fetched, so another worker or a command may have
        // taken the job. The permit goes back as this pass ends.
        if (next == m_entries.end()) continue;
        next->busy = true;
        // A request left over from an earlier run would stop this one too.
        next->stop->store(StopRequest::None);
        next->job.state = JobState::Running;
        next->job.error.clear();
        next->job.resumable = false;
        next->job.speed = 0;
        changed_locked(next->job);
        // While the lock is open the entry may be erased, so the run uses copies of the job and
        // the stop pointer, and finds the entry again by its key.
        Job run = next->job;
        auto stop = next->stop;
        lock.unlock();

        const std::string key = run.key;
        // The first hook reports progress and only sends an event, sparing a file write each time;
        // the second records the partial file and saves the queue, so that a restart can find it.
        // Neither copies the state, which a command may have changed since, and both do nothing
        // once the job is gone.
        JobHooks hooks{
            [this, key](const Job& job) {
                std::lock_guard guard(m_lock);
                if (Entry* entry = find(key)) {
                    entry->job.received = job.received;
                    entry->job.total = job.total;
                    entry->job.speed = job.speed;
                    m_events.emit(queue_event, page_json(entry->job));
                }
            },
            [this, key](const Job& job) {
                std::lock_guard guard(m_lock);
                if (Entry* entry = find(key)) {
                    entry->job.folder = job.folder;
                    entry->job.part = job.part;
                    entry->job.part_id = job.part_id;
                    entry->job.validator = job.validator;
                    entry->job.received = job.received;
                    entry->job.total = job.total;
                    save_locked();
                }
            },
        };
        const JobOutcome outcome = run_job(m_data, run, *stop, hooks);
        finish(key, std::move(run), outcome);
        // The permit goes back only now, so the next job starts after this one's state is told.
    }
}

// The job started last stops at its next chunk and waits again, first in line by its place.
bool Queue::yield_slot() {
    std::lock_guard lock(m_lock);
    // Searched from the back: with the first and second jobs running, the second gives way. Jobs
    // already asked to stop are passed over, so another call picks a different one, and false
    // means none was left to ask.
    for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry) {
        if (entry->busy && !entry->yielded && entry->job.state == JobState::Running &&
            entry->stop->load() == StopRequest::None) {
            // The state stays Running on purpose. finish reads this mark together with Running as
            // a return to Queued, while a pause or cancel by command changes the state and so
            // wins.
            entry->yielded = true;
            entry->stop->store(StopRequest::Pause);
            return true;
        }
    }
    return false;
}

// Settles the state in a fixed order. A completed file is Done even if a cancel came at the last
// moment; then a cancel wins over a pause or a failure; a failure wins over a pause that was asked
// for too late.
void Queue::finish(const std::string& key, Job run, const JobOutcome& outcome) {
    std::lock_guard lock(m_lock);
    Entry* entry = find(key);
    if (!entry) {
        // Removed or logged out meanwhile: nothing of it may stay.
        if (!run.part.empty()) remove_partial(run.part, run.part_id);
        return;
    }
    entry->busy = false;
    // Read and cleared in one step, so the job can be asked to yield again in a later run.
    const bool yielded = std::exchange(entry->yielded, false);
    const JobState asked = yielded && entry->job.state == JobState::Running ? JobState::Queued : entry->job.state;
    Job& job = entry->job;
    job.received = run.received;
    job.total = run.total;
    job.folder = run.folder;
    job.part = run.part;
    job.part_id = run.part_id;
    job.validator = run.validator;
    job.speed = 0;
    using Kind = JobOutcome::Kind;
    if (outcome.kind == Kind::Done) {
        job.state = JobState::Done;
        job.saved = run.saved;
    } else if (asked == JobState::Cancelled || outcome.kind == Kind::Cancelled) {
        if (!job.part.empty()) remove_partial(job.part, job.part_id);
        job.part.clear();
        job.validator.clear();
        job.received = 0;
        job.state = JobState::Cancelled;
    } else if (outcome.kind == Kind::Paused) {
        // Resumed while it was stopping: it waits for a worker again.
        job.state = asked == JobState::Queued ? JobState::Queued : JobState::Paused;
    } else {
        job.state = JobState::Failed;
        job.error = outcome.failure.message;
        job.resumable = outcome.resumable;
    }
    changed_locked(job);
    // Clearing busy may have made a queued job available, which the waiting workers have to test
    // again.
    m_wake.notify_all();
}

// Use the pointer only while m_lock is held, since another thread could erase the entry otherwise.
Queue::Entry* Queue::find(const std::string& key) {
    auto found = std::ranges::find(m_entries, key, [](const Entry& e) { return e.job.key; });
    return found == m_entries.end() ? nullptr : &*found;
}

nlohmann::json Queue::all_locked() const {
    auto jobs = nlohmann::json::array();
    for (const auto& entry : m_entries) jobs.push_back(page_json(entry.job));
    return jobs;
}

void Queue::changed_locked(const Job& job) {
    save_locked();
    m_events.emit(queue_event, page_json(job));
}

// "removed" is not a JobState; it tells the page to drop the key, so no other members are sent.
void Queue::removed_locked(const std::string& key) { m_events.emit(queue_event, {{"job", key}, {"state", "removed"}}); }

// The whole request is checked before the list is touched, so one bad file leaves the queue as it
// was. The answer holds one job per file, in the order asked.
Result<nlohmann::json> Queue::add(const nlohmann::json& files) {
    if (!files.is_array()) return std::unexpected(fail(400, "Archivo inválido."));
    std::vector<Job> asked;
    for (const auto& file : files) {
        if (!file.is_object() || !file.contains("id") || !file["id"].is_string() || !file.contains("name") ||
            !file["name"].is_string() || !is_file_id(file["id"].get<std::string>()))
            return std::unexpected(fail(400, "Archivo inválido."));
        Job job;
        job.id = file["id"].get<std::string>();
        job.name = file["name"].get<std::string>();
        if (auto size = file.find("size"); size != file.end() && size->is_number_unsigned()) job.size = size->get<std::uint64_t>();
        asked.push_back(std::move(job));
    }
    std::lock_guard lock(m_lock);
    auto answer = nlohmann::json::array();
    for (auto& job : asked) {
        // A file that is waiting, running or paused is answered with its existing job. That also
        // covers an id given twice in one request, as the first is in the list by then. A done,
        // failed or cancelled job does not count, so its file can be queued again under a new key.
        auto same = std::ranges::find_if(m_entries, [&](const Entry& e) {
            return e.job.id == job.id && (e.job.active() || e.job.state == JobState::Paused);
        });
        if (same != m_entries.end()) {
            answer.push_back(page_json(same->job));
            continue;
        }
        job.key = "q" + std::to_string(m_serial++);
        m_entries.push_back({std::move(job)});
        answer.push_back(page_json(m_entries.back().job));
        m_events.emit(queue_event, answer.back());
    }
    save_locked();
    m_wake.notify_all();
    return answer;
}

nlohmann::json Queue::list() {
    std::lock_guard lock(m_lock);
    nlohmann::json answer{{"jobs", all_locked()}, {"notice", m_notice ? nlohmann::json(*m_notice) : nlohmann::json(nullptr)}};
    // The notice is handed out once; a second call gets null unless a new one was set.
    m_notice.reset();
    return answer;
}

// The page sees Paused at once, although a busy worker may still be writing until it notices the
// request. A job that is neither queued nor running comes back unchanged, without an event.
Result<nlohmann::json> Queue::pause_locked(Entry& entry, bool save) {
    if (entry.job.state == JobState::Queued || entry.job.state == JobState::Running) {
        if (entry.busy) entry.stop->store(StopRequest::Pause);
        entry.job.state = JobState::Paused;
        entry.job.speed = 0;
        if (save) save_locked();
        m_events.emit(queue_event, page_json(entry.job));
    }
    return page_json(entry.job);
}

// For a job paused but still busy, the stop request is not withdrawn: the old run ends first, and
// finish, finding Queued, leaves the job waiting for a worker.
Result<nlohmann::json> Queue::resume_locked(Entry& entry, bool save) {
    const JobState state = entry.job.state;
    if (state == JobState::Paused || state == JobState::Failed || state == JobState::Cancelled) {
        entry.job.state = JobState::Queued;
        entry.job.error.clear();
        entry.job.resumable = false;
        // Cancelling drops the partial file, so the count starts again from zero; paused and
        // failed jobs keep theirs.
        if (state == JobState::Cancelled) entry.job.received = 0;
        if (save) save_locked();
        m_events.emit(queue_event, page_json(entry.job));
        m_wake.notify_all();
    }
    return page_json(entry.job);
}

Result<nlohmann::json> Queue::pause(const std::string& key) {
    std::lock_guard lock(m_lock);
    Entry* entry = find(key);
    if (!entry) return std::unexpected(unknown_job());
    return pause_locked(*entry);
}

Result<nlohmann::json> Queue::resume(const std::string& key) {
    std::lock_guard lock(m_lock);
    Entry* entry = find(key);
    if (!entry) return std::unexpected(unknown_job());
    return resume_locked(*entry);
}

Result<nlohmann::json> Queue::cancel(const std::string& key) {
    std::lock_guard lock(m_lock);
    Entry* entry = find(key);
    if (!entry) return std::unexpected(unknown_job());
    Job& job = entry->job;
    if (job.state == JobState::Done || job.state == JobState::Cancelled) return page_json(job);
    job.state = JobState::Cancelled;
    job.speed = 0;
    // A worker that holds the job may still be writing, so removing the file is left to its
    // finish; otherwise it happens here.
    if (entry->busy) {
        entry->stop->store(StopRequest::Cancel);
    } else {
        if (!job.part.empty()) remove_partial(job.part, job.part_id);
        job.part.clear();
        job.validator.clear();
        job.received = 0;
    }
    changed_locked(job);
    return page_json(job);
}

Result<nlohmann::json> Queue::remove(const std::string& key) {
    std::lock_guard lock(m_lock);
    Entry* entry = find(key);
    if (!entry) return std::unexpected(unknown_job());
    if (entry->job.active()) return std::unexpected(fail(409, "Cancela o pausa la descarga antes de quitarla."));
    // One paused a moment ago may still be stopping: its worker finds it gone and removes the file.
    if (entry->busy) entry->stop->store(StopRequest::Cancel);
    else if (!entry->job.part.empty()) remove_partial(entry->job.part, entry->job.part_id);
    // Built before the erase, which destroys the entry it describes.
    auto gone = page_json(entry->job);
    std::erase_if(m_entries, [&](const Entry& e) { return e.job.key == key; });
    save_locked();
    removed_locked(key);
    return gone;
}

nlohmann::json Queue::clear_finished() {
    std::lock_guard lock(m_lock);
    // The test also removes files and sends events, which works because erase_if asks exactly once
    // per entry. A cancelled job whose worker is still stopping is kept for a later call.
    std::erase_if(m_entries, [this](const Entry& e) {
        if (e.busy || !e.job.finished()) return false;
        if (!e.job.part.empty()) remove_partial(e.job.part, e.job.part_id);
        removed_locked(e.job.key);
        return true;
    });
    save_locked();
    return all_locked();
}

nlohmann::json Queue::pause_all() {
    std::lock_guard lock(m_lock);
    // One write of the queue file for the whole list, not one per job.
    for (auto& entry : m_entries) (void)pause_locked(entry, false);
    save_locked();
    return all_locked();
}

nlohmann::json Queue::resume_all() {
    std::lock_guard lock(m_lock);
    // Failed jobs join in only when their partial file was kept; the others, and cancelled ones,
    // have to be resumed by key.
    for (auto& entry : m_entries)
        if (entry.job.state == JobState::Paused || (entry.job.state == JobState::Failed && entry.job.resumable))
            (void)resume_locked(entry, false);
    save_locked();
    return all_locked();
}

void Queue::end_session() {
    std::lock_guard lock(m_lock);
    for (auto& entry : m_entries) {
        // A busy job's worker finds it gone and removes its file; the session's end also stops it.
        if (entry.busy) entry.stop->store(StopRequest::Cancel);
        else if (!entry.job.part.empty()) remove_partial(entry.job.part, entry.job.part_id);
        removed_locked(entry.job.key);
    }
    // The serial is not reset, so a worker still finishing an old key cannot mistake a later job
    // for its own. It finds no entry and returns without saving, so the file removed below is not
    // written again by it.
    m_entries.clear();
    std::error_code ignored;
    std::filesystem::remove(m_file, ignored);
}
