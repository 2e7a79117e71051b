/*
 * Downloads one job into a partial file, continuing after the bytes already held when a validator
 * is known for them, then moves the result to its final name. run_job opens or creates the partial
 * file, transfer makes the requests, and a fresh Run per attempt judges the answer's head before
 * its chunks are appended. The handlers end a stream by returning a failure, so Run's flags tell
 * transfer the real reason. The Job carries path, file id and validator from one run to the next,
 * while the session generation read at the start is passed to the checks along the way.
 */
#include "downloads/resume.h"

#include <chrono>

#include "downloads/access.h"
#include "downloads/content_range.h"
#include "downloads/folder.h"
#include "downloads/partial_file.h"
#include "downloads/safe_name.h"
#include "downloads/temp_file.h"
#include "downloads/transfer_steps.h"
#include "downloads/utf8.h"
#include "failure/try.h"
#include "library/file_url.h"
#include "service/api.h"
#include "service/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int attempts = 3;  // a host that starts over twice gets one clean try

// Marks a stream the handlers ended on purpose; never shown.
Failure stopped() { return fail(0, "stopped"); }

// ETag wins over Last-Modified. With neither the result is empty, and bytes stored under an empty
// validator are dropped at the next attempt instead of being continued.
std::string validator_of(const HttpHead& head) {
    if (auto tag = head.header("ETag")) return std::string(*tag);
    if (auto modified = head.header("Last-Modified")) return std::string(*modified);
    return {};
}

// Status 0 is what this code gives its own failures, such as a write error. A failure with any
// other status costs the job its partial file.
bool resumable_failure(const Failure& failure) { return failure.status == 0; }

struct Run {
    Data& data;
    Job& job;
    const std::atomic<StopRequest>& stop;
    const JobHooks& hooks;
    std::uint64_t start_generation;
    PartialFile& file;

    bool start_over = false;
    bool complete = false;  // a 416 that names the length the file holds
    bool halted = false;
    std::uint64_t base = 0;  // bytes the file held when this answer began
    Clock::time_point started{}, last_event{}, last_check{};

    Result<void> on_head(const HttpHead& head, bool ranged) {
        const std::uint64_t from = file.size();
        if (head.status == 206 && ranged) {
            auto range = content_range(head.header("Content-Range").value_or(""));
            const std::string tag = validator_of(head);
            // Only the bytes asked for, of the version asked for, may be appended.
            if (!range || range->first != from || (!tag.empty() && tag != job.validator)) {
                start_over = true;
                return std::unexpected(stopped());
            }
            // The Content-Length of a 206 counts just the part being sent: with 600 bytes held and
            // 400 announced, the total is 1000. It stays unknown when neither header gives a
            // length.
            job.total = range->complete ? range->complete
                                        : (head.content_length ? std::optional(from + *head.content_length) : std::nullopt);
        } else if (head.status == 416 && ranged) {
            // Every byte is here already (a stop between the last write and the move): the file
            // is checked and saved as it is. Any other length starts over.
            if (unsatisfied_length(head.header("Content-Range").value_or("")) == from) {
                // With 1000 bytes held, a 416 naming 1000 lands here. The stream still ends as a
                // failure, which transfer lets through because of this flag.
                complete = true;
                job.total = from;
            } else {
                start_over = true;
            }
            return std::unexpected(stopped());
        } else if (head.status == 200) {
            // A 200 carries the file from byte 0, even when a range was asked for, so kept bytes
            // must go before the first append.
            if (from > 0) {
                if (!file.start_over()) return std::unexpected(fail(0, "Error de escritura. Comprueba el espacio disponible."));
            }
            job.validator = validator_of(head);
            job.total = head.content_length;
            // Persisted after the old bytes are gone and before new ones arrive, so the stored
            // validator is not paired with bytes of an earlier version.
            hooks.persist(job);
        } else {
            return std::unexpected(fail(0, "Box no pudo entregar el archivo completo."));
        }
        TRY(ensure_generation(data, start_generation));
        base = file.size();
        job.received = base;
        started = last_event = last_check = Clock::now();
        return {};
    }

    // Cancel is honoured before the chunk is written, Pause after it. The request is read once, so
    // one chunk is handled under one answer.
    Result<void> on_chunk(std::string_view chunk) {
        const StopRequest asked = stop.load();
        if (asked == StopRequest::Cancel) {
            halted = true;
            return std::unexpected(stopped());
        }
        TRY(check_while_streaming(data, start_generation, last_check));
        if (!file.append(chunk)) return std::unexpected(fail(0, "Error de escritura. Comprueba el espacio disponible."));
        job.received = file.size();
        // A pause keeps the bytes in hand: the next run asks only for what follows them. The
        // last chunk ends the file instead: a range past its end would only start it over.
        if (asked == StopRequest::Pause && !(job.total && job.received >= *job.total)) {
            halted = true;
            return std::unexpected(stopped());
        }
        if (const auto now = Clock::now(); now - last_event >= data.settings.progress_interval) {
            // Average over this answer alone: from base 600 to 1600 bytes in 2 seconds gives 500
            // bytes per second. The 0.1 floor keeps a very short time from inflating the figure or
            // dividing by zero.
            const double seconds = std::chrono::duration<double>(now - started).count();
            job.speed = static_cast<double>(job.received - base) / std::max(0.1, seconds);
            hooks.progress(job);
            last_event = now;
        }
        return {};
    }
};

JobOutcome failed(const Failure& failure, bool resumable) { return {JobOutcome::Kind::Failed, failure, resumable}; }

// The transfer proper, once the partial file is open; the caller decides what becomes of it.
JobOutcome transfer(Data& data, Job& job, const std::atomic<StopRequest>& stop, const JobHooks& hooks,
                    std::uint64_t start_generation, PartialFile& file) {
    auto link = file_url(data, job.id);
    if (!link) return failed(link.error(), resumable_failure(link.error()));
    if (data.session.generation() != start_generation) return failed(session_changed(), false);

    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Bytes without a validator can't be matched to the host's version, so the file is emptied
        // and requested whole.
        const bool ranged = file.size() > 0 && !job.validator.empty();
        if (file.size() > 0 && !ranged && !file.start_over())
            return failed(fail(0, "Error de escritura. Comprueba el espacio disponible."), true);
        std::vector<std::string> extra;
        // Offsets count from 0, so a file of 600 bytes asks for "bytes=600-". If-Range makes the
        // host send the whole file with a 200 when the validator no longer matches.
        if (ranged) extra = {"Range: bytes=" + std::to_string(file.size()) + "-", "If-Range: " + job.validator};
        Run run{data, job, stop, hooks, start_generation, file};
        auto streamed = data.media_client->stream(
            link->href(), [&](const HttpHead& head) { return run.on_head(head, ranged); },
            [&](std::string_view chunk) { return run.on_chunk(chunk); }, extra);
        job.received = file.size();
        // The flags are looked at before the stream's own result, since a stream ended by a
        // handler also comes back as a failure.
        if (run.halted) {
            // Read again here, so a cancel that arrives after a pause stopped the stream still
            // counts as a cancel.
            return {stop.load() == StopRequest::Cancel ? JobOutcome::Kind::Cancelled : JobOutcome::Kind::Paused, {}, true};
        }
        if (run.start_over) {
            if (!file.start_over()) return failed(fail(0, "Error de escritura. Comprueba el espacio disponible."), true);
            job.validator.clear();
            job.received = 0;
            hooks.persist(job);
            continue;
        }
        if (!streamed && !run.complete) return failed(streamed.error(), resumable_failure(streamed.error()));
        // Without a known total, only an empty file is refused here.
        if (job.received == 0 || (job.total && job.received != *job.total))
            return failed(fail(0, "Descarga incompleta."), true);
        // Synced and closed before the move, so the final name is not given to bytes still waiting
        // to be written.
        if (!file.sync()) return failed(fail(0, "Error al confirmar la escritura."), false);
        file.close();
        if (auto access = check_download_access(data, start_generation); !access)
            return failed(access.error(), resumable_failure(access.error()));

        auto saved = save_while_session_holds(data, start_generation,
                                              [&] { return move_to_free_name(file.path(), job.folder, safe_name(job.name)); });
        if (!saved) return failed(saved.error(), false);
        (void)platform::sync_folder(job.folder);
        job.saved = to_valid_utf8(saved->native());
        return {JobOutcome::Kind::Done, {}, false};
    }
    // Reached when all the attempts ended in a start over. The file is empty by then, and the job
    // stays resumable.
    return failed(fail(0, "Box no pudo entregar el archivo completo."), true);
}

}  // namespace

JobOutcome run_job(Data& data, Job& job, const std::atomic<StopRequest>& stop, const JobHooks& hooks) {
    const std::uint64_t start_generation = data.session.generation();
    std::optional<PartialFile> file;
    if (!job.part.empty()) {
        if (auto kept = PartialFile::open(job.part, job.part_id)) file.emplace(std::move(*kept));
    }
    if (!file) {
        // A job keeps the folder of its partial file; a new one takes the current folder.
        auto folder = current_download_folder(data);
        if (!folder || folder->empty()) return failed(fail(0, "Selecciona una carpeta de descargas."), false);
        make_default_folder(data, *folder);
        auto created = PartialFile::create_in(*folder);
        if (!created) return failed(fail(0, "No se puede escribir en la carpeta."), false);
        file.emplace(std::move(*created));
        job.folder = *folder;
        job.part = file->path();
        job.part_id = file->id();
        job.validator.clear();
        // Persisted before the transfer, because the sweep at start deletes queue partial files
        // that no job names, and the id is how a later start recognises the file.
        hooks.persist(job);
    }
    job.received = file->size();
    auto outcome = transfer(data, job, stop, hooks, start_generation, *file);
    const bool keep = outcome.kind == JobOutcome::Kind::Paused ||
                      (outcome.kind == JobOutcome::Kind::Failed && outcome.resumable);
    // Must run before the fields are cleared, as it needs the path and id. After Done the file has
    // already moved to its final name, so there is nothing to remove.
    if (outcome.kind != JobOutcome::Kind::Done && !keep) remove_partial(job.part, job.part_id);
    if (!keep) {
        job.part.clear();
        job.part_id = {};
        job.validator.clear();
    }
    return outcome;
}
