// Queue: the download queue, its jobs and the two workers that run them through the slots.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "downloads/job.h"
#include "downloads/resume.h"
#include "failure/failure.h"
#include "platform/events.h"
#include "state/data.h"

inline constexpr std::string_view queue_event = "queue-job";

class Queue {
public:
    // file: the queue file, replaced whole on every change of a job.
    Queue(Data& data, platform::Events& events, std::filesystem::path file);
    ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Reads the queue file (running and waiting jobs come back paused) and starts the workers.
    void start();

    // files: [{"id", "name", "size"?}]. One job per file, in that order; a file already waiting,
    // running or paused gives its existing job instead of a new one.
    Result<nlohmann::json> add(const nlohmann::json& files);
    // {"jobs": [...], "notice": text or null}; the notice of a queue file set aside is given once.
    nlohmann::json list();
    Result<nlohmann::json> pause(const std::string& key);
    Result<nlohmann::json> resume(const std::string& key);
    Result<nlohmann::json> cancel(const std::string& key);
    // A finished or paused job leaves the list, also one still stopping, and its partial file goes.
    Result<nlohmann::json> remove(const std::string& key);
    nlohmann::json clear_finished();
    nlohmann::json pause_all();
    nlohmann::json resume_all();
    // The session ended: every job stops, every partial file and the queue file go.
    void end_session();

private:
    struct Entry {
        Job job;
        std::shared_ptr<std::atomic<StopRequest>> stop = std::make_shared<std::atomic<StopRequest>>(StopRequest::None);
        bool busy = false;     // a worker runs it; only that worker touches its partial file
        bool yielded = false;  // stopping to give its slot to a direct download
    };

    void work(std::stop_token token);
    bool yield_slot();
    void finish(const std::string& key, Job run, const JobOutcome& outcome);
    Entry* find(const std::string& key);
    nlohmann::json all_locked() const;
    void changed_locked(const Job& job);  // saved and announced
    void removed_locked(const std::string& key);  // announced as {"job", "state": "removed"}
    void save_locked();
    void load_locked();
    void sweep_locked();
    std::optional<std::filesystem::path> download_folder();
    // save: false when the caller writes the queue file once for many jobs.
    Result<nlohmann::json> pause_locked(Entry& entry, bool save = true);
    Result<nlohmann::json> resume_locked(Entry& entry, bool save = true);

    Data& m_data;
    platform::Events& m_events;
    const std::filesystem::path m_file;

    std::mutex m_lock;
    std::condition_variable_any m_wake;
    std::vector<Entry> m_entries;
    std::uint64_t m_serial = 1;
    bool m_slot_freed = false;
    std::optional<std::string> m_notice;
    std::vector<std::jthread> m_workers;
};
