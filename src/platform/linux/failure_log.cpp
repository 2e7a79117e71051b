/*
 * Appends one line per failure to a log file that only its owner can read. The text is cleaned and
 * formatted first; then, under the lock, the folder is opened and checked, the file is opened
 * relative to that descriptor, and a full file is renamed aside before the line is written. Any
 * step that fails drops the line silently, so logging never reports an error to its caller.
 */
#include "platform/failure_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "base/secret_text.h"
#include "platform/files.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

bool is_space_or_quote(char c) { return c == ' ' || c == '"' || c == '\'' || c == '<' || c == '>'; }

// Quoted, on one line, with every link and secret replaced: a signed link or a token in
// a log would hand the member's access to whoever reads the file.
std::string logged_text(std::string_view raw) {
    // Secrets are masked before the scan below, which then replaces links and escapes what is
    // left.
    const std::string secretless = mask_secrets(raw);
    const std::string_view text = secretless;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        std::string_view rest = text.substr(i);
        if (auto scheme = rest.find("://"); scheme != std::string_view::npos && scheme > 0 &&
            std::ranges::all_of(rest.substr(0, scheme), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }) &&
            (i == 0 || !std::isalpha(static_cast<unsigned char>(text[i - 1])))) {
            std::size_t end = i + scheme + 3;
            while (end < text.size() && !is_space_or_quote(text[end])) ++end;
            out += "<link>";
            i = end;
            continue;
        }
        char c = text[i++];
        if (c == '"' || c == '\\') out += '\\';
        // Control characters, line breaks among them, become spaces, which keeps each failure on a
        // single line.
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    }
    return out + '"';
}

// The command goes into the line without quotes, so a name holding a space or an equals sign could
// pass for further fields. An empty name, or one with other characters than letters, digits, "_"
// and "-", becomes "?".
std::string_view command_name(std::string_view command) {
    bool plain = !command.empty() && std::ranges::all_of(command, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
    return plain ? command : std::string_view("?");
}

}  // namespace

std::string failure_line(std::string_view command, const Failure& failure) {
    return "command=" + std::string(command_name(command)) + " status=" + std::to_string(failure.status) +
           " message=" + logged_text(failure.message) + " cause=" + logged_text(failure.cause);
}

FailureLog::FailureLog(std::filesystem::path file, std::uintmax_t limit)
    : m_file(std::move(file)), m_limit(limit) {}

void FailureLog::write(std::string_view command, const Failure& failure) {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    char stamp[32] = "?";
    if (::gmtime_r(&now, &utc)) std::strftime(stamp, sizeof stamp, "%FT%TZ", &utc);
    std::string line = std::string(stamp) + " " + failure_line(command, failure) + "\n";

    std::lock_guard lock(m_lock);
    std::error_code error;
    std::filesystem::create_directories(m_file.parent_path(), error);
    // The folder and the file are taken only as themselves: a link planted in either place would
    // send the lines elsewhere, and a pipe would hold the main loop until someone read it.
    UniqueFd folder(::open(m_file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat about{};
    if (!folder || ::fstat(folder.get(), &about) != 0 || about.st_uid != ::geteuid()) return;
    if ((about.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0) return;

    const std::string name = m_file.filename().string();
    // Also refills `about` with the file's own details, which the size check below relies on.
    // Modes are tightened on the open descriptor, so an existing file with wider rights is
    // narrowed too.
    const auto open_file = [&] {
        UniqueFd file(::openat(folder.get(), name.c_str(),
                               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        if (!file || ::fstat(file.get(), &about) != 0 || !S_ISREG(about.st_mode)) return UniqueFd();
        if ((about.st_mode & 077) != 0 && ::fchmod(file.get(), 0600) != 0) return UniqueFd();
        return file;
    };
    UniqueFd out = open_file();
    if (!out) return;
    // With a limit of 1000, a file of 950 bytes and a line of 80 make 1030, so the file becomes
    // ".1", replacing an earlier one, and a new file is started. An empty file takes even a line
    // longer than the limit.
    if (about.st_size > 0 && static_cast<std::uintmax_t>(about.st_size) + line.size() > m_limit) {
        if (::renameat(folder.get(), name.c_str(), folder.get(), (name + ".1").c_str()) != 0) return;
        out = open_file();
        if (!out) return;
    }
    (void)write_all(out, line);
}

}  // namespace platform
