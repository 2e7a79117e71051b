/*
 * Lets a test watch a download and judge its result. Events are stamped and stored under a lock,
 * so download threads can emit while a test reads copies of them. Folder contents are read whole
 * into a map, to be compared with the bytes generated for a file id.
 */
#include "integration/download_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "file_pattern.h"

extern char** environ;

void RecordingEvents::emit(std::string_view name, const nlohmann::json& payload) {
    std::lock_guard lock(m_lock);
    m_events.push_back({std::chrono::steady_clock::now(), std::string(name), payload});
}

std::vector<RecordedEvent> RecordingEvents::of_job(std::string_view job) {
    std::lock_guard lock(m_lock);
    std::vector<RecordedEvent> found;
    for (const auto& event : m_events)
        if (event.payload.value("job", "") == job) found.push_back(event);
    return found;
}

std::map<std::string, std::string> folder_files(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

std::string served_bytes(std::string_view file_id, std::size_t size) {
    std::string bytes(size, '\0');
    file_pattern::fill(*file_pattern::block_for(file_id), 0, bytes.data(), size);
    return bytes;
}

bool is_part_name(const std::string& name) {
    // The length must be 11 + 6 + 5 = 22 characters, so a name with a longer or shorter middle is
    // not taken for a part file.
    return name.size() == std::string_view(".tracknest-XXXXXX.part").size() && name.starts_with(".tracknest-") &&
           name.ends_with(".part");
}

pid_t spawn_quiet(std::vector<std::string> args, int silenced) {
    std::vector<char*> argv;
    // The pointers lead into the strings of args, a copy owned by this call, so they stay valid
    // until the spawn returns.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, silenced, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    // posix_spawnp returns an error number instead of setting errno, so only 0 means that pid was
    // filled in.
    return spawned == 0 ? pid : -1;
}
