// What download tests share besides their Data: a recording event sink, a look at the download
// folder, the bytes the devservice serves and a quiet way to start a program.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "platform/events.h"

struct RecordedEvent {
    std::chrono::steady_clock::time_point at;
    std::string name;
    nlohmann::json payload;
};

class RecordingEvents final : public platform::Events {
public:
    void emit(std::string_view name, const nlohmann::json& payload) override;
    std::vector<RecordedEvent> of_job(std::string_view job);

private:
    std::mutex m_lock;
    std::vector<RecordedEvent> m_events;
};

// The entries of a folder, name to content.
std::map<std::string, std::string> folder_files(const std::filesystem::path& folder);

// The bytes the devservice serves for a file of that id and size.
std::string served_bytes(std::string_view file_id, std::size_t size);

bool is_part_name(const std::string& name);

// Starts the program with these arguments (the first is its path, or a name looked up on PATH) and
// what it writes to `silenced` (its standard output unless told) thrown away; -1 when it could not start.
pid_t spawn_quiet(std::vector<std::string> args, int silenced = 1);
