// Analyser: asks the tracknest-analyser helper process for the tags and analysis of audio files.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "analysis/facts.h"
#include "analysis/protocol.h"
#include "analysis/settings.h"
#include "failure/failure.h"
#include "platform/child_process.h"

namespace analysis {

// What one file may cost the helper before it is killed and the file counted as failed. An
// analysis may take per_file and per_minute_of_audio for each minute the file's tags say it
// lasts: a three-hour mix is no hang.
struct Limits {
    std::uint64_t memory_bytes = std::uint64_t{2} << 30;  // address space, decoder threads included
    std::chrono::milliseconds per_file = std::chrono::minutes(1);
    std::chrono::milliseconds per_minute_of_audio = std::chrono::seconds(6);
    // For a fresh helper to load its decoders: the first start on a machine builds GStreamer's
    // plugin registry, which takes seconds.
    std::chrono::milliseconds start = std::chrono::seconds(30);
};

struct AnalyserSettings {
    std::filesystem::path program;  // the helper; default_analyser_program() in the app
    Limits limits;
};

// The Failure's status tells whose fault it was: 0, the file's (unreadable, undecodable, or it
// crashed or hung the helper), so it is marked failed with the message as its reason;
// helper_unavailable, the helper's own, which says nothing of the file.
constexpr std::uint16_t helper_unavailable = 503;

// One helper process, started at the first read and again after it had to be killed. Reads are
// served one at a time; one Analyser per worker runs that many files at once.
class Analyser {
public:
    explicit Analyser(AnalyserSettings settings) : m_settings(std::move(settings)) {}

    Result<FileFacts> read(const std::filesystem::path& file, Analyse analyse);

private:
    Result<FileFacts> ask(const Request& request, std::chrono::milliseconds limit);

    std::mutex m_lock;
    const AnalyserSettings m_settings;
    std::optional<platform::ChildProcess> m_helper;
};

// Where the helper lies beside the running program: libexec/ of the bundle or of /usr, or the
// same folder in a build tree. Nullopt when neither holds it.
std::optional<std::filesystem::path> default_analyser_program();

}  // namespace analysis
