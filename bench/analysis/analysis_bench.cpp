// Analysis throughput against playing time: one Analyser, so one helper process, works through
// MP3s made here with ffmpeg (320 kb/s stereo, as the pool's files are), decoding included.
//
//   tn-bench-analysis [--quick] [--minutes N] [--rounds R] [--verbose]
//
// Prints "analysis  <n> files  wall <s> s  audio <s> s  ratio <r>" (the median round) and the
// helper's CPU time; the budget is a ratio of at least 100.
#include <sys/resource.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/analyser.h"
#include "common.h"
#include "platform/programs.h"
#include "synth.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double longest_file = 180;

double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Drums over a piece, each file at its own tempo and key.
std::vector<fs::path> make_files(const fs::path& folder, double total_seconds) {
    std::vector<fs::path> files;
    for (int i = 0; total_seconds > 0.5; ++i, total_seconds -= longest_file) {
        const double seconds = std::min(longest_file, total_seconds);
        auto audio = synth::drums({96.0 + 7 * i, i % 2 == 1, true, seconds, static_cast<std::uint32_t>(i + 1)});
        synth::mix(audio, synth::piece({{i % 12, i % 2 ? analysis::Mode::Minor : analysis::Mode::Major},
                                        synth::Timbre::Saw, seconds, static_cast<std::uint32_t>(i + 9)}),
                   0.5f);
        const auto wav = folder / "source.wav";
        synth::write_wav(wav, audio);
        files.push_back(folder / ("track-" + std::to_string(i) + ".mp3"));
        auto status = platform::run_program({"ffmpeg", "-loglevel", "error", "-y", "-i", wav.string(), "-ac", "2",
                                             "-b:a", "320k", files.back().string()});
        if (!status || *status != 0) {
            std::fprintf(stderr, "tn-bench-analysis: ffmpeg failed\n");
            std::exit(3);
        }
        fs::remove(wav);
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = bench::parse_options(argc, argv, {"tn-bench-analysis", "--minutes", "N", 1}, {36, 3});
    const fs::path helper = fs::path(TN_BINARY_DIR) / "tracknest-analyser";
    std::string pattern = (fs::temp_directory_path() / "tn-bench-analysis-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    const auto files = make_files(folder, static_cast<double>(options.amount) * 60);

    std::vector<double> walls, cpus;
    double audio = 0;
    for (int round = 0; round < options.rounds; ++round) {
        audio = 0;
        const double cpu_before = children_cpu_seconds();
        const auto start = Clock::now();
        {
            analysis::Analyser analyser({helper, {}});
            for (const auto& file : files) {
                auto facts = analyser.read(file, analysis::Analyse::Yes);
                if (!facts || !facts->analysis) {
                    std::fprintf(stderr, "tn-bench-analysis: %s: %s\n", file.c_str(),
                                 facts ? "no analysis" : facts.error().message.c_str());
                    fs::remove_all(folder);
                    return 1;
                }
                audio += facts->duration;
                if (options.verbose && round == 0)
                    std::printf("  %s  %.1f s  %.1f BPM  %s  %.1f LUFS\n", file.filename().c_str(), facts->duration,
                                facts->analysis->bpm.value_or(0), facts->analysis->camelot.value_or("-").c_str(),
                                facts->analysis->loudness);
            }
        }  // the helper is reaped here, so its CPU time is counted
        walls.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        cpus.push_back(children_cpu_seconds() - cpu_before);
    }
    fs::remove_all(folder);
    const double wall = bench::median(walls), cpu = bench::median(cpus);
    std::printf("analysis  %zu files  wall %.2f s  audio %.1f s  ratio %.1f\n", files.size(), wall, audio, audio / wall);
    std::printf("analysis cpu  helper %.2f s  ratio %.1f\n", cpu, audio / cpu);
    return 0;
}
