// The Analyser client with the real helper on real files, and with a stand-in helper for the
// faults no file can cause on demand: a crash, nonsense on the line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <csignal>
#include <random>
#include <thread>

#include "analysis/analyser.h"
#include "platform/programs.h"
#include "synth.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using analysis::Analyse;
using analysis::Analyser;
using analysis::AnalyserSettings;
using namespace std::chrono_literals;

namespace {

// TN_BINARY_DIR has to be a string literal, since it is joined to the next one at compile time.
const fs::path helper = TN_BINARY_DIR "/tracknest-analyser";

// 30 s of drums at 124 BPM over a piece in A minor, as a tagged 320 kb/s stereo MP3.
fs::path tagged_mp3(const fs::path& folder) {
    // Both parts last 30 s, so the mix keeps the length the tests expect. Tonic 9 counts semitones
    // up from C, which makes it A.
    auto audio = synth::drums({124, false, false, 30, 3});
    synth::mix(audio, synth::piece({{9, analysis::Mode::Minor}, synth::Timbre::Saw, 30, 5}), 0.5f);
    synth::write_wav(folder / "source.wav", audio);
    // The accent, spaces, # and % travel in the request of every test that reads this file.
    const fs::path mp3 = folder / "Canción #1 100%.mp3";
    // The TBPM tag says 123 while the drums play 124, so a tempo copied from the tag can be told
    // from a measured one.
    auto status = platform::run_program(
        {"ffmpeg", "-loglevel", "error", "-y", "-i", (folder / "source.wav").string(), "-ac", "2", "-b:a", "320k",
         "-metadata", "title=Canción ñ", "-metadata", "artist=Los Ejemplos", "-metadata", "album=Pruebas",
         "-metadata", "genre=House", "-metadata", "date=2021", "-metadata", "comment=hecho aquí", "-metadata",
         "TBPM=123", "-metadata", "TKEY=Am", mp3.string()});
    // No status at all counts as a failure too. The path is returned either way, and the reads
    // that follow then fail on their own.
    EXPECT_EQ(status.value_or(-1), 0) << "ffmpeg";
    return mp3;
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the caller goes on.
void write_bytes(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// Answers by what the request's path holds: "hang", "crash", "garbage", "long", "limits" (its
// own limits, priority and descriptors as the title), "slow" (ten minutes long by its tags, its
// analysis takes 2 s), else its process id as the title.
fs::path stand_in(const fs::path& folder) {
    const fs::path script = folder / "stand-in.sh";
    // After the ready line, each request line gets one answer line. The first matching pattern
    // wins, so the slow case with analysis has to stand before the plain slow one. exec puts sleep
    // in the shell's own process, so killing that process id ends the hang with no child left
    // over. The garbage answer is valid JSON with text where the duration's number belongs, and
    // the long one is 2,000,000 characters before its line ends.
    write_bytes(script, R"sh(#!/bin/sh
echo '{"ready":true}'
answer() { printf '{"ok":true,"duration":%s,"tags":{"title":"%s","artist":null,"album":null,"genre":null,"year":null,"comment":null,"bpm":null,"key":null},"analysis":null}\n' "${2:-1.5}" "$1"; }
while IFS= read -r line; do
  case "$line" in
    *hang*) exec sleep 60 ;;
    *crash*) kill -SEGV $$ ;;
    *garbage*) echo '{"ok":true,"duration":"long"}' ;;
    *long*) head -c 2000000 /dev/zero | tr '\0' 'x'; echo ;;
    *limits*) answer "$(awk '/Max address space/ {print $4}' /proc/$$/limits) $(cut -d' ' -f19 /proc/$$/stat) $(awk '/^policy/ {print $3}' /proc/$$/sched) $(ls -l /proc/$$/fd | grep -c /dev/zero)" ;;
    *'"analyse":true'*slow*) sleep 2; answer slow 600 ;;
    *slow*) answer slow 600 ;;
    *) answer $$ ;;
  esac
done
)sh");
    // A file written through a stream is not executable, and without this the helper could not be
    // started.
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

}  // namespace

TEST(Analyser, ReadsTagsAndAnalysesAnMp3) {
    TempDir dir;
    const auto mp3 = tagged_mp3(dir.path);
    Analyser analyser({helper, {}});

    auto tags_only = analyser.read(mp3, Analyse::No);
    ASSERT_TRUE(tags_only) << tags_only.error().message;
    EXPECT_NEAR(tags_only->duration, 30, 0.1);
    // The 123 here is the tag's tempo; the measured 124 belongs to the analysis below.
    EXPECT_EQ(tags_only->tags, (analysis::Tags{"Canción ñ", "Los Ejemplos", "Pruebas", "House", 2021, "hecho aquí",
                                              123.0, "Am"}));
    EXPECT_FALSE(tags_only->analysis);

    // A name that is not UTF-8 reaches the helper byte for byte.
    const fs::path latin1 = dir.path / "caf\xe9.mp3";
    // The escape ends at the dot, leaving the single byte E9, which is not valid UTF-8 before a
    // dot. The copy has the same content, so any difference in the tags would come from the name.
    fs::copy_file(mp3, latin1);
    auto renamed = analyser.read(latin1, Analyse::No);
    ASSERT_TRUE(renamed) << renamed.error().message;
    EXPECT_EQ(renamed->tags, tags_only->tags);

    auto analysed = analyser.read(mp3, Analyse::Yes);
    ASSERT_TRUE(analysed) << analysed.error().message;
    EXPECT_EQ(analysed->tags, tags_only->tags);
    EXPECT_NEAR(analysed->duration, 30, 0.1);
    ASSERT_TRUE(analysed->analysis);
    const auto& a = *analysed->analysis;
    EXPECT_EQ(a.version, analysis::analysis_version);
    EXPECT_EQ(a.settings, analysis::analysis_settings);
    ASSERT_TRUE(a.bpm);
    // The tempo must follow the audio: the tag's 123 would fall outside the tolerance. The key is
    // likewise the 8A of A minor.
    EXPECT_NEAR(*a.bpm, 124.0, 0.1);
    EXPECT_EQ(a.camelot, "8A");
    EXPECT_EQ(a.key_name, "La menor");
    EXPECT_GT(a.loudness, -30);
    EXPECT_LT(a.loudness, -3);
    EXPECT_NEAR(a.gain, analysis::reference_loudness - a.loudness, 0.11);
}

TEST(Analyser, BrokenFilesFailWithTheirReasonAndTheHelperGoesOn) {
    TempDir dir;
    const auto good = tagged_mp3(dir.path);
    std::ifstream in(good, std::ios::binary);
    // The empty braces are the end-of-stream iterator, so the whole MP3 is read, to be cut below.
    const std::string whole((std::istreambuf_iterator<char>(in)), {});
    // A fixed seed gives the same random bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(300'000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // The first third of the MP3 still has its beginning, so it must be told apart from the other
    // three, which hold nothing to decode, and gets a reason of its own.
    const Case cases[] = {
        {"truncated.mp3", whole.substr(0, whole.size() / 3), "El archivo está incompleto."},
        {"empty.mp3", "", "No se pudo leer el archivo."},
        {"random.mp3", noise, "No se pudo leer el archivo."},
        {"text.mp3", "Esto no es audio.\n", "No se pudo leer el archivo."},
    };
    Analyser analyser({helper, {}});
    for (const auto& c : cases) {
        write_bytes(dir.path / c.name, c.bytes);
        // The reason must not depend on the mode: the truncated file has to be noticed even when
        // only tags are asked for.
        for (Analyse analyse : {Analyse::No, Analyse::Yes}) {
            auto answer = analyser.read(dir.path / c.name, analyse);
            ASSERT_FALSE(answer) << c.name;
            // The 0 marks a failure of the file itself; a helper that cannot start has the code
            // helper_unavailable, as the last test checks.
            EXPECT_EQ(answer.error(), fail(0, c.reason)) << c.name;
        }
    }
    auto missing = analyser.read(dir.path / "missing.mp3", Analyse::No);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No se pudo leer el archivo.");
    // One Analyser serves the whole test, so this good file is read after nine failures: four
    // files in two modes, and the missing one.
    EXPECT_TRUE(analyser.read(good, Analyse::Yes));
}

TEST(Analyser, AFileThatHangsTheRealHelperIsCutOffAtTheLimit) {
    TempDir dir;
    // A named pipe with no writer: opening it blocks the helper for good.
    const auto fifo = dir.path / "pipe.mp3";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto good = tagged_mp3(dir.path);
    Analyser analyser({helper, {.per_file = 1500ms}});
    ASSERT_TRUE(analyser.read(good, Analyse::No));  // started and ready: only the file is timed
    const auto start = std::chrono::steady_clock::now();
    auto answer = analyser.read(fifo, Analyse::Yes);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), fail(0, "El análisis del archivo tardó demasiado."));
    // The lower bound shows that the limit ended the wait and not an early error; the upper one
    // leaves 1.5 s for stopping the helper.
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 3s);
    // The helper was stuck opening the pipe, so this answer needs it freed or replaced.
    auto after = analyser.read(good, Analyse::No);
    EXPECT_TRUE(after) << after.error().message;
}

TEST(Analyser, AHelperThatCrashesHangsOrSpeaksNonsenseIsReplaced) {
    TempDir dir;
    Analyser analyser({stand_in(dir.path), {.per_file = 1000ms}});
    auto pid = [&] {
        auto answer = analyser.read("/music/fine.mp3", Analyse::No);
        EXPECT_TRUE(answer) << answer.error().message;
        return answer ? answer->tags.title.value_or("") : "";
    };
    struct Case {
        const char* path;
        const char* message;
    };
    // Four ways to fail: the process dies, stays silent past the 1 s limit, sends a field of the
    // wrong type, or sends a 2 MB line. In the last two it is still alive and would take more
    // requests, yet it must be replaced as well.
    for (auto [path, message] : {Case{"/music/crash.mp3", "No se pudo analizar el archivo."},
                                 Case{"/music/hang.mp3", "El análisis del archivo tardó demasiado."},
                                 Case{"/music/garbage.mp3", "No se pudo analizar el archivo."},
                                 Case{"/music/long.mp3", "No se pudo analizar el archivo."}}) {
        const auto before = pid();
        EXPECT_EQ(pid(), before) << "a helper that answers is kept";
        auto answer = analyser.read(path, Analyse::Yes);
        ASSERT_FALSE(answer) << path;
        EXPECT_EQ(answer.error(), fail(0, message)) << path;
        const auto after = pid();
        EXPECT_FALSE(after.empty());
        EXPECT_NE(after, before) << path << ": a fresh helper answers next";
        // Signal 0 delivers nothing and only asks whether the process exists. A zombie still
        // counts as existing, so -1 means the old helper was reaped as well as killed. For the
        // hang this id is the sleep's own.
        EXPECT_EQ(::kill(std::stoi(before), 0), -1) << path << ": the old one is gone";
    }
}

TEST(Analyser, AHelperThatEndedWhileIdleIsReplacedWithoutBlamingTheNextFile) {
    TempDir dir;
    Analyser analyser({stand_in(dir.path), {}});
    auto first = analyser.read("/music/one.mp3", Analyse::No);
    ASSERT_TRUE(first && first->tags.title);
    const pid_t pid = std::stoi(*first->tags.title);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Unreaped, it stays a zombie: its state in /proc says when it has ended.
    auto ended = [pid] {
        std::string fields;
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), fields);
        return fields.empty() || fields.find(") Z ") != std::string::npos;
    };
    // kill returns before the process has ended, and a read sent too soon could still meet the
    // dying helper. The wait is 200 steps of 10 ms, 2 s at most.
    for (int i = 0; i < 200 && !ended(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(ended());
    // The death belongs to no file, so this read must succeed with a new helper and not report an
    // error for two.mp3.
    auto second = analyser.read("/music/two.mp3", Analyse::No);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_NE(second->tags.title, first->tags.title);
}

TEST(Analyser, ALongFileMayTakeLongerToAnalyse) {
    TempDir dir;
    // 1 s for any file, and 200 ms more for each of the ten minutes its tags claim.
    Analyser scaled({stand_in(dir.path), {.per_file = 1000ms, .per_minute_of_audio = 200ms}});
    auto answer = scaled.read("/music/slow.mp3", Analyse::Yes);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->duration, 600);

    Analyser flat({stand_in(dir.path), {.per_file = 1000ms, .per_minute_of_audio = 0ms}});
    // The same file without the extra per minute has 1 s against the same 2 s, so the scaling
    // alone makes the difference.
    answer = flat.read("/music/slow.mp3", Analyse::Yes);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "El análisis del archivo tardó demasiado.");
}

TEST(Analyser, TheHelperRunsAtIdlePriorityWithItsMemoryCappedAndNoneOfOurFiles) {
    TempDir dir;
    // Not close-on-exec: only the child's own cleanup keeps it from inheriting this.
    const int ours = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(ours, 0);
    Analyser analyser({stand_in(dir.path), {.memory_bytes = 300u << 20}});
    // Our descriptor stays open until this read has its answer; closed before the helper started,
    // the count of 0 would prove nothing. It is closed before the assertion, which may leave the
    // test.
    auto answer = analyser.read("/music/limits.mp3", Analyse::No);
    ::close(ours);
    ASSERT_TRUE(answer) << answer.error().message;
    // RLIMIT_AS in bytes, nice, scheduling policy (5 is SCHED_IDLE), descriptors on /dev/zero.
    EXPECT_EQ(answer->tags.title, std::to_string(300u << 20) + " 19 5 0");
}

TEST(Analyser, AHelperThatCannotStartIsNotTheFilesFault) {
    TempDir dir;
    const auto mp3 = tagged_mp3(dir.path);
    // Missing, and too little memory for its own libraries to load.
    for (const AnalyserSettings& settings : {AnalyserSettings{dir.path / "nowhere", {}},
                                             AnalyserSettings{helper, {.memory_bytes = 96u << 20}}}) {
        Analyser analyser(settings);
        auto answer = analyser.read(mp3, Analyse::Yes);
        ASSERT_FALSE(answer);
        // The MP3 is a good one, so the error must carry the helper's code and not the 0 of a bad
        // file.
        EXPECT_EQ(answer.error(), fail(analysis::helper_unavailable, "No se pudo iniciar el análisis de archivos."));
    }
    // With 512 MiB the same file is analysed, so the failure above comes from the 96 MiB cap and
    // not from the file or the helper.
    Analyser enough({helper, {.memory_bytes = 512u << 20}});
    auto answer = enough.read(mp3, Analyse::Yes);
    EXPECT_TRUE(answer && answer->analysis) << (answer ? "no analysis" : answer.error().message);
}
