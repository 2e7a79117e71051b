#include "analysis/analyser.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "platform/executable.h"

namespace analysis {
namespace {

constexpr std::size_t longest_answer = 1 << 20;  // tags are short; a longer line is garbage

bool is_program(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

Result<FileFacts> Analyser::read(const std::filesystem::path& file, Analyse analyse) {
    std::lock_guard hold(m_lock);
    const auto& limits = m_settings.limits;
    // The tags first: they tell how long the file plays, and so how long its analysis may take.
    auto tags = ask({file, Analyse::No}, limits.per_file);
    if (!tags || analyse == Analyse::No) return tags;
    // A header may claim any length: no file is given more than a day's worth.
    const double minutes = std::min(tags->duration, 24 * 3600.0) / 60;
    const auto extra = std::chrono::milliseconds(std::llround(minutes * static_cast<double>(limits.per_minute_of_audio.count())));
    return ask({file, Analyse::Yes}, limits.per_file + extra);
}

Result<FileFacts> Analyser::ask(const Request& request, std::chrono::milliseconds limit) {
    // One that ended while idle (killed for memory by the system, say) ended through no file.
    if (m_helper && !m_helper->running()) m_helper.reset();
    if (!m_helper) {
        const Failure unavailable = fail(helper_unavailable, "No se pudo iniciar el análisis de archivos.");
        auto started = platform::ChildProcess::start(m_settings.program, m_settings.limits.memory_bytes);
        if (!started) return std::unexpected(unavailable);
        auto ready = started->read_line(std::chrono::steady_clock::now() + m_settings.limits.start, longest_answer);
        if (!ready || *ready != ready_line) return std::unexpected(unavailable);
        m_helper.emplace(std::move(*started));
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto line = m_helper->send(request_line(request) + "\n")
                    ? m_helper->read_line(deadline, longest_answer)
                    : std::unexpected(platform::LineError::Closed);
    // A helper that crashed, hung or spoke nonsense is not asked again: the next read starts a
    // fresh one.
    if (!line) {
        m_helper.reset();
        return std::unexpected(fail(0, line.error() == platform::LineError::TimedOut
                                           ? "El análisis del archivo tardó demasiado."
                                           : "No se pudo analizar el archivo."));
    }
    auto answer = parse_answer(*line);
    if (!answer) {
        m_helper.reset();
        return std::unexpected(fail(0, "No se pudo analizar el archivo."));
    }
    if (!*answer) return std::unexpected(fail(0, answer->error().reason));
    return std::move(**answer);
}

std::optional<std::filesystem::path> default_analyser_program() {
    auto self = platform::running_executable();
    if (!self) return std::nullopt;
    const auto folder = self->parent_path();
    for (auto candidate : {folder.parent_path() / "libexec" / "tracknest-analyser", folder / "tracknest-analyser"})
        if (is_program(candidate)) return candidate;
    return std::nullopt;
}

}  // namespace analysis
