// The first scan of a folder of audio files (the index, then the tags through the helper, no
// analysis) with its memory, and a rescan of the same folder with nothing changed.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

#include "analysis/analyser.h"
#include "collection/analyser_reader.h"
#include "collection/index.h"
#include "collection/reading_pool.h"
#include "collection/scan.h"
#include "common.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ru_maxrss is in KiB on Linux and is a high-water mark that never falls, so the difference
// between two calls is how far the peak rose in between. RUSAGE_SELF leaves child processes out.
double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A four-minute MP3's size, made from one short tone and kept apart by a tag at its end.
void make_folder(const fs::path& root, const fs::path& folder, std::uint64_t count) {
    // Creates root too, as the parent of folder; ffmpeg needs it to exist before it can write the
    // tone there.
    fs::create_directories(folder);
    auto tone = root / "tone.mp3";
    auto command = "ffmpeg -loglevel error -y -f lavfi -i 'sine=frequency=440:duration=4' -ac 1 -b:a 64k "
                   "-metadata title=Tono -metadata artist=Banda '" + tone.string() + "'";
    if (std::system(command.c_str()) != 0) std::exit(1);
    for (std::uint64_t i = 0; i < count; ++i) {
        // Spreads the copies over 40 subfolders: file 45 becomes "carpeta 5/pista 45.mp3".
        auto file = folder / ("carpeta " + std::to_string(i % 40)) / ("pista " + std::to_string(i) + ".mp3");
        fs::create_directories(file.parent_path());
        fs::copy_file(tone, file);
        std::string tag(128, '\0');
        tag.replace(0, 3, "TAG");
        tag.replace(3, 12, "Copia " + std::to_string(i).substr(0, 6));
        std::ofstream(file, std::ios::binary | std::ios::app) << tag;
    }
}

}  // namespace

int main(int argc, char** argv) {
    auto options = bench::parse_options(argc, argv, {"tn-bench-collection", "--files", "N", 50}, {2000, 1});
    const std::optional<fs::path> helper = fs::path(TN_ANALYSER);
    // The process id keeps the folders of two runs at the same time apart.
    auto root = fs::temp_directory_path() / ("tn-bench-collection-" + std::to_string(getpid()));
    auto folder = root / "Música";
    make_folder(root, folder, options.amount);

    // Read once the files exist and before the index opens, so the growth covers the index, the
    // scan and the tag reading but not the making of the folder.
    double rss_before = peak_rss_mib();
    auto index = Index::open(root / "index.sqlite");
    if (!index) return 1;
    auto start = Clock::now();
    auto first = scan(folder, **index, "2026-12-31");
    double scan_ms = ms_since(start);
    // Fewer files added than were made would mean a time for less work, so the run stops.
    if (!first || first->added.size() != options.amount) return 1;
    start = Clock::now();
    {
        // The second callable builds a new reader at each call, with Analyse::No to keep analysis
        // out of the tag time. The time is read after the block closes, so it includes building
        // and destroying the pool.
        ReadingPool pool(**index, [&] { return folder; },
                         [&] { return std::make_unique<AnalyserReader>(analysis::AnalyserSettings{*helper, {}}, Analyse::No); },
                         ReadingPool::default_workers(), nullptr);
        pool.wake();
        pool.wait_idle();
    }
    double tags_ms = ms_since(start);
    double rss_growth = peak_rss_mib() - rss_before;

    std::vector<double> rescans;
    // At least three rescans even under --quick, which sets one round, so the median has something
    // to choose from.
    for (int round = 0; round < std::max(options.rounds, 3); ++round) {
        start = Clock::now();
        auto again = scan(folder, **index, "2026-12-31");
        rescans.push_back(ms_since(start));
        // The folder has not been touched since the first scan, so a reported change means the
        // rescan did other work than the one being measured.
        if (!again || !again->empty()) return 1;
    }
    std::printf("first scan  %llu files  index %.1f ms  tags %.1f ms  workers %zu  rss growth %.1f MiB\n",
                static_cast<unsigned long long>(options.amount), scan_ms, tags_ms, ReadingPool::default_workers(),
                rss_growth);
    std::printf("rescan  %llu files  ours %.1f ms  budget 1000 ms\n", static_cast<unsigned long long>(options.amount),
                bench::median(rescans));
    fs::remove_all(root);
    return 0;
}
