// FailureLog: one line per failed command, with its cause, in a file that rotates at a size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "failure/failure.h"

namespace platform {

class FailureLog {
public:
    // The folder and the file are made owner-only when written; a link or anything but a plain
    // file in their place is never written. Once a line would take the file past `limit` bytes,
    // it becomes `file.1` (replacing the one before) and a new file begins.
    explicit FailureLog(std::filesystem::path file, std::uintmax_t limit = 1024 * 1024);

    // Writes "TIME command=NAME status=N message="…" cause="…"". A link, a secret header field,
    // a bearer credential or a session token in any text is replaced before it reaches the file.
    // A log that cannot be written is left alone: diagnostics must never become a failure of
    // their own.
    void write(std::string_view command, const Failure& failure);

private:
    std::mutex m_lock;
    std::filesystem::path m_file;
    std::uintmax_t m_limit;
};

// The line as the log writes it, without its time and newline.
std::string failure_line(std::string_view command, const Failure& failure);

}  // namespace platform
