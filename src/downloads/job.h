// Job: one file of the download queue, as it is kept on disk and shown to the page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/files.h"

enum class JobState { Queued, Running, Paused, Failed, Done, Cancelled };

std::string_view state_name(JobState state);
std::optional<JobState> state_named(std::string_view name);

struct Job {
    std::string key;        // "q" and a serial number, unique within the queue
    std::string id;         // the pool's file identifier
    std::string name;       // the service's display name
    std::optional<std::uint64_t> size;   // size_bytes as the page knew it
    JobState state = JobState::Queued;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    double speed = 0;
    std::string error;      // the failure's message while Failed
    bool resumable = false; // Failed with its partial file kept
    std::string saved;      // the saved path (as text) once Done

    // The partial file: where it is, which file it is, and what the host said the file was.
    std::filesystem::path folder;
    std::filesystem::path part;
    platform::FileId part_id;
    std::string validator;  // the ETag of the first answer, else its Last-Modified

    bool operator==(const Job&) const = default;
    bool finished() const { return state == JobState::Done || state == JobState::Failed || state == JobState::Cancelled; }
    bool active() const { return state == JobState::Queued || state == JobState::Running; }
};

// What the page sees: "job", "id", "name", "size", "state", "received", "total", "speed",
// "error", "resumable", "saved".
nlohmann::json page_json(const Job& job);

// What the queue file keeps: the page's members and the partial file's.
nlohmann::json stored_json(const Job& job);
// A job read back; none when the entry is not one the queue wrote.
std::optional<Job> job_from_stored(const nlohmann::json& entry);

// The queue file: {"version": 1, "jobs": [stored jobs]}; none when any part of it is not what
// queue_file_text writes.
std::optional<std::vector<Job>> read_queue_file(std::string_view text);
std::string queue_file_text(const std::vector<Job>& jobs);
