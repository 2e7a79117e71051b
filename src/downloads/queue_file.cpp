// The queue file: written whole on every change, read back at start with running jobs paused
// and every partial file checked against what the file says it was.
#include "downloads/queue.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>

#include "downloads/partial_file.h"
#include "downloads/safe_name.h"
#include "downloads/temp_file.h"
#include "downloads/utf8.h"
#include "platform/file_replace.h"

namespace {

constexpr std::string_view set_aside_notice =
    "No se pudo leer la lista de descargas; se guardó aparte y la lista empieza vacía.";

std::uint64_t serial_of(const std::string& key) {
    if (key.size() < 2 || key[0] != 'q') return 0;
    std::uint64_t n = 0;
    for (char c : key.substr(1)) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// The queue file is outside input: a partial file it names is taken only under one of the
// queue's own names in the current download folder, so that no path in it can make the app
// write to, move or delete a file anywhere else. Any other starts over.
void confine_partial(Job& job, const std::optional<std::filesystem::path>& folder) {
    if (job.part.empty()) return;
    const bool own = folder && !folder->empty() && job.folder == *folder &&
                     job.part == *folder / job.part.filename() && PartialFile::is_queue_part(job.part);
    if (own) return;
    job.part.clear();
    job.part_id = {};
    job.validator.clear();
    job.received = 0;
}

// A partial file that no longer holds what the job wrote: it was saved just before a crash
// (the saved file is the same file under its name), or it is gone and the job starts over.
void check_partial(Job& job) {
    if (job.part.empty()) return;
    if (auto id = platform::file_id(job.part); id && *id == job.part_id) {
        std::error_code error;
        const auto size = std::filesystem::file_size(job.part, error);
        job.received = error ? 0 : size;
        return;
    }
    const std::string name = safe_name(job.name);
    for (int n = 0; n <= numbered_names; ++n) {
        const auto candidate = numbered_name(job.folder, name, n);
        if (auto id = platform::file_id(candidate); id && *id == job.part_id) {
            job.state = JobState::Done;
            job.saved = to_valid_utf8(candidate.native());
            std::error_code error;
            job.received = std::filesystem::file_size(candidate, error);
            job.total = job.received;
            break;
        }
    }
    job.part.clear();
    job.part_id = {};
    job.validator.clear();
    if (job.state != JobState::Done) job.received = 0;
}

}  // namespace

void Queue::save_locked() {
    std::vector<Job> jobs;
    for (const auto& entry : m_entries) jobs.push_back(entry.job);
    std::error_code ignored;
    std::filesystem::create_directories(m_file.parent_path(), ignored);
    // A queue that can't be written still runs; the next change tries again.
    (void)platform::replace_file(m_file, queue_file_text(jobs));
}

void Queue::load_locked() {
    std::ifstream in(m_file, std::ios::binary);
    if (in) {
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto jobs = read_queue_file(text);
        if (!jobs || in.bad()) {
            // Kept for whoever wants to look, under a name no start reads again.
            const auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
            std::error_code ignored;
            std::filesystem::rename(m_file, m_file.string() + ".broken-" + std::to_string(stamp), ignored);
            m_notice = std::string(set_aside_notice);
        } else {
            const auto folder = download_folder();
            for (auto& job : *jobs) {
                m_serial = std::max(m_serial, serial_of(job.key) + 1);
                // Nothing resumes without being asked.
                if (job.state == JobState::Running || job.state == JobState::Queued) job.state = JobState::Paused;
                confine_partial(job, folder);
                check_partial(job);
                job.speed = 0;
                m_entries.push_back({std::move(job)});
            }
        }
    }
    sweep_locked();
    if (!m_entries.empty() || m_notice) save_locked();
}

std::optional<std::filesystem::path> Queue::download_folder() {
    return m_data.download_folder.current();
}

// The queue's own partial files that no job names are strays of a crash: they go. Only the
// current download folder is swept, the one folder every kept partial file is in.
void Queue::sweep_locked() {
    const auto folder = download_folder();
    if (!folder || folder->empty()) return;
    std::set<std::filesystem::path> kept;
    for (const auto& entry : m_entries)
        if (!entry.job.part.empty()) kept.insert(entry.job.part);
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(*folder, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
        const auto& file = it->path();
        if (PartialFile::is_queue_part(file) && !kept.contains(file) && it->is_regular_file(error)) {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
    }
}
