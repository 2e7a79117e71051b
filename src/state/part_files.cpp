/*
 * Edits the list of temporary files under the lock that also guards the quit flag.
 */
#include "state/part_files.h"

void PartFiles::forget(const std::filesystem::path& file) {
    std::lock_guard lock(m_lock);
    m_files.erase(file);
}

void PartFiles::quit() {
    std::lock_guard lock(m_lock);
    m_quitting = true;
    for (const auto& file : m_files) {
        std::error_code ignored;
        // A failed removal is ignored so the remaining files still get their turn.
        std::filesystem::remove(file, ignored);
    }
    m_files.clear();
}
