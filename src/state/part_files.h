// PartFiles: the temporary download files that exist right now, so that quitting removes them.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>

class PartFiles {
public:
    // Runs `make`, which creates the file and says whether it did, and lists the file, with no
    // quit able to begin in between; false, without running it, once the quit has begun.
    template <typename Make>
    bool add_made(const std::filesystem::path& file, Make&& make) {
        std::lock_guard lock(m_lock);
        if (m_quitting) return false;
        if (make()) m_files.insert(file);
        return true;
    }
    void forget(const std::filesystem::path& file);

    // Runs `step` with no quit able to begin meanwhile; false, without running it, once the quit
    // has begun. The final move runs here, so a quit never sees a file half saved.
    template <typename Step>
    bool unless_quitting(Step&& step) {
        std::lock_guard lock(m_lock);
        if (m_quitting) return false;
        step();
        return true;
    }

    // Deletes every temporary file still listed and refuses new ones from now on.
    void quit();

private:
    std::mutex m_lock;
    std::set<std::filesystem::path> m_files;
    bool m_quitting = false;
};
