// TempFile: the hidden file a download streams into; removed unless it was saved under a name.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files.h"
#include "state/part_files.h"

enum class SaveFailure { AllNamesTaken, MoveFailed, Quitting };

// Moves `from` to folder/name, or to the first free of "1_name" … "999_name", never replacing
// anything.
std::expected<std::filesystem::path, SaveFailure> move_to_free_name(const std::filesystem::path& from,
                                                                   const std::filesystem::path& folder,
                                                                   const std::string& name);

// The names a saved file may have taken, in the order they are tried.
std::filesystem::path numbered_name(const std::filesystem::path& folder, const std::string& name, int n);
inline constexpr int numbered_names = 999;

class TempFile {
public:
    // ".tracknest-" six letters or digits ".part" in the folder, created exclusively with
    // owner-only permission; a taken name is replaced by a fresh one.
    static std::expected<TempFile, std::error_code> create_in(const std::filesystem::path& folder, PartFiles& parts);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile();

    const std::filesystem::path& path() const { return m_path; }

    // Opens the file a second time by its path, checked to be the same file; every write goes
    // through this handle.
    std::expected<void, std::error_code> reopen();

    // Appends through a buffer, so the chunk is copied at most once and small chunks cost one
    // system call between them; an error may surface at a later append or at flush.
    std::expected<void, std::error_code> append(std::string_view chunk);
    std::expected<void, std::error_code> flush();
    std::expected<void, std::error_code> sync();
    void close();

    // Moves the file to folder/name, or to "1_name" … "999_name", never replacing anything.
    // The saved path, after which the file is no longer removed.
    std::expected<std::filesystem::path, SaveFailure> save_as(const std::string& name);

private:
    TempFile(std::filesystem::path path, platform::UniqueFd created, PartFiles& parts)
        : m_path(std::move(path)), m_created(std::move(created)), m_parts(&parts) {}

    std::filesystem::path m_path;
    platform::UniqueFd m_created;
    platform::UniqueFd m_write;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_buffered = 0;
    PartFiles* m_parts;
    bool m_saved = false;
};
