// PartialFile: a queued download's hidden file, kept through pauses, failures and restarts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/files.h"

class PartialFile {
public:
    // ".tracknest-q" six letters or digits ".part": the queue's own, so that a start can tell
    // its strays from a direct download's.
    static bool is_queue_part(const std::filesystem::path& file);

    // A new file in the folder, created exclusively, owner-only, and opened a second time by
    // its path, checked to be the same file; every write goes through that handle.
    static std::expected<PartialFile, std::error_code> create_in(const std::filesystem::path& folder);
    // The file a job kept, only if the name still names it; writing goes on at its end.
    static std::expected<PartialFile, std::error_code> open(const std::filesystem::path& file, const platform::FileId& id);

    const std::filesystem::path& path() const { return m_path; }
    const platform::FileId& id() const { return m_id; }
    std::uint64_t size() const { return m_size; }

    // Back to empty, for a host that starts over.
    std::expected<void, std::error_code> start_over();
    std::expected<void, std::error_code> append(std::string_view chunk);
    std::expected<void, std::error_code> sync();
    void close();

private:
    PartialFile(std::filesystem::path path, platform::UniqueFd write, platform::FileId id, std::uint64_t size)
        : m_path(std::move(path)), m_write(std::move(write)), m_id(id), m_size(size) {}

    std::filesystem::path m_path;
    platform::UniqueFd m_write;
    platform::FileId m_id;
    std::uint64_t m_size;
};

// Removes the file only while the name still names that file.
void remove_partial(const std::filesystem::path& file, const platform::FileId& id);
