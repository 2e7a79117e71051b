// DownloadFolder: the folder downloads go to, the file that keeps it, and the system's own
// Downloads folder; one lock over all three.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "failure/failure.h"

class DownloadFolder {
public:
    DownloadFolder() = default;
    DownloadFolder(const DownloadFolder&) = delete;
    DownloadFolder& operator=(const DownloadFolder&) = delete;

    // Where the choice is kept and the system's Downloads folder, with the folder to start in;
    // set before any command runs.
    void start(std::filesystem::path file, std::optional<std::filesystem::path> default_folder,
               std::optional<std::filesystem::path> folder) {
        std::lock_guard lock(m_lock);
        m_file = std::move(file);
        m_default = std::move(default_folder);
        m_folder = std::move(folder);
    }

    std::optional<std::filesystem::path> current() const {
        std::lock_guard lock(m_lock);
        return m_folder;
    }

    // Whether this is the system's Downloads folder, the one folder the program may make.
    bool is_default(const std::filesystem::path& folder) const {
        std::lock_guard lock(m_lock);
        return m_default && folder == *m_default;
    }

    std::filesystem::path file() const {
        std::lock_guard lock(m_lock);
        return m_file;
    }

    // `keep(file, folder)` writes the choice; the folder changes only once it is kept. Held
    // through the write, so overlapping choices write the file and set the folder in one order.
    template <class Keep>
    Result<void> choose(std::filesystem::path folder, Keep&& keep) {
        std::lock_guard lock(m_lock);
        if (auto kept = keep(m_file, folder); !kept) return kept;
        m_folder = std::move(folder);
        return {};
    }

    // The folder as it is now without keeping it; for a folder that was never chosen.
    void set(std::optional<std::filesystem::path> folder) {
        std::lock_guard lock(m_lock);
        m_folder = std::move(folder);
    }

private:
    mutable std::mutex m_lock;
    std::filesystem::path m_file;
    std::optional<std::filesystem::path> m_default;
    std::optional<std::filesystem::path> m_folder;
};
