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
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    }
    return out + '"';
}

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
    std::filesystem::path folder = m_file.parent_path();
    if (std::filesystem::create_directories(folder, error))
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    auto size = std::filesystem::file_size(m_file, error);
    if (!error && size > 0 && size + line.size() > m_limit) {
        auto older = m_file;
        older += ".1";
        std::filesystem::rename(m_file, older, error);
    }
    UniqueFd out(::open(m_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out) return;
    (void)write_all(out, line);
}

}  // namespace platform
