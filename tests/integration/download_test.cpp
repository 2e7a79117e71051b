// Downloads against the devservice into real folders: names, faults, limits, session changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "downloads/download.h"
#include "integration/devservice.h"
#include "integration/download_fixture.h"
#include "integration/service_data.h"
#include "print_failure.h"
#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string rest = "/wp-json/tracknest-desktop/v1/";
const Failure no_connection = fail(0, "No se pudo conectar con el servicio. Comprueba Internet e inténtalo nuevamente.");
// A status from the file host, such as 404, does not become the code of the failure: the tests
// expect 0 with this text.
const Failure box_refused = fail(0, "Box no pudo entregar el archivo completo.");
const Failure incomplete = fail(0, "Descarga incompleta.");
const Failure changed = fail(409, "La sesión o el acceso ha cambiado.");

class Downloads : public DevServiceSuite {
protected:
    void SetUp() override {
        DevServiceSuite::SetUp();
        std::string pattern = (std::filesystem::temp_directory_path() / "tn-downloads-XXXXXX").string();
        // mkdtemp replaces the X characters inside pattern itself, so folder is set only
        // afterwards, and make_data, which reads folder, comes last.
        ASSERT_TRUE(mkdtemp(pattern.data()));
        folder = pattern;
        data = make_data();
        ASSERT_TRUE(data);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Every call issues a new token for the same account. Tests pass shortened times in settings
    // to make a timeout or a recheck happen within a short transfer.
    std::shared_ptr<Data> make_data(Settings settings = {}) {
        return service_data(service->origin(), service->cert_pem(),
                            {.settings = settings, .folder = folder, .token = service->issue_token("ana")});
    }
    static void add_file(const std::string& id, const std::string& name, std::uint64_t size) {
        service->control("file", {{"file_id", id}, {"name", name}, {"extension", "mp3"}, {"size_bytes", size}});
    }
    static void shape(const std::string& id, json scenario) {
        // scenario is a copy, so adding the path leaves the caller's object unchanged, which the
        // table of faults still prints after this call.
        scenario["path"] = "files/" + id;
        service->control("scenario", scenario);
    }
    Result<std::string> get(const std::string& id, const std::string& name, const std::string& job = "job") {
        return download(*data, events, {id, name, job});
    }
    std::future<Result<std::string>> start(const std::string& id, const std::string& name, const std::string& job) {
        // The async policy starts a thread at once. With the default policy the download could be
        // put off until get(), and a test waiting for it to stream would wait in vain.
        return std::async(std::launch::async, [this, id, name, job] { return get(id, name, job); });
    }
    // Waits until that many downloads stream into their temporary files.
    bool streaming(std::size_t count) {
        // Part files are counted by name only, whatever they hold. After ten seconds without
        // enough of them the answer is false, and the tests stop there through ASSERT_TRUE.
        return tn::test::eventually([&] {
            std::size_t parts = 0;
            for (const auto& [name, bytes] : folder_files(folder)) parts += is_part_name(name);
            return parts >= count;
        }, 10s);
    }
    bool slots_free() {
        // The permits taken for this question live in a temporary and go back at the end of the
        // statement, so asking does not use up a slot.
        return data->download_slots.try_all().has_value();
    }
    void end_session() {
        data->session.replace_token(std::nullopt);
    }

    std::filesystem::path folder;
    std::shared_ptr<Data> data;
    RecordingEvents events;
};

TEST_F(Downloads, SavesTheBytesOwnerOnlyUnderTheSafeNameAndNumbersTakenNames) {
    add_file("700", "Track.mp3", 300'000);
    const std::string bytes = served_bytes("700", 300'000);
    auto first = get("700", "Track.mp3");
    ASSERT_TRUE(first) << testing::PrintToString(first);
    EXPECT_EQ(*first, (folder / "Track.mp3").string());
    struct stat info {};
    ASSERT_EQ(stat(first->c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits with set-id and sticky, so an
    // extra bit of either kind would fail too.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(events.of_job("job").empty()) << "a quick transfer sends no progress";

    // What was in the folder before stays byte for byte; the new copies take numbered names.
    const std::string mine = "the member's own file";
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the next download looks at the folder.
        std::ofstream(folder / "Track.mp3", std::ios::binary | std::ios::trunc) << mine;
    }
    EXPECT_EQ(get("700", "Track.mp3"), Result<std::string>((folder / "1_Track.mp3").string()));
    // With Track.mp3 and 1_Track.mp3 both taken, the next number is 2.
    EXPECT_EQ(get("700", "Track.mp3"), Result<std::string>((folder / "2_Track.mp3").string()));
    EXPECT_EQ(folder_files(folder),
              (std::map<std::string, std::string>{{"Track.mp3", mine}, {"1_Track.mp3", bytes}, {"2_Track.mp3", bytes}}));

    // The service's name is made safe before it names anything.
    EXPECT_EQ(get("700", "AC/DC: Live?.mp3"), Result<std::string>((folder / "AC_DC_ Live_.mp3").string()));
}

TEST_F(Downloads, WithEveryNameTakenNothingIsSavedOrChanged) {
    add_file("701", "Track.mp3", 1000);
    std::ofstream(folder / "Track.mp3") << "0";
    // The plain name and the numbers 1 to 999 make 1000 taken names, after which the download has
    // to give up.
    for (int n = 1; n <= 999; ++n) std::ofstream(folder / (std::to_string(n) + "_Track.mp3")) << n;
    const auto before = folder_files(folder);
    EXPECT_EQ(get("701", "Track.mp3"), std::unexpected(fail(0, "No se pudo asignar un nombre.")));
    // Comparing the whole folder also shows that no part file stayed behind.
    EXPECT_EQ(folder_files(folder), before);
    EXPECT_TRUE(slots_free());
}

TEST_F(Downloads, EveryFileHostFaultHasItsMessageAndLeavesNothing) {
    // The short idle time lets the stalled transfer in the table fail soon. After the swap the
    // suite's first Data lives on in impatient until the test ends.
    auto impatient = make_data({.media_read_idle = 600ms});
    std::swap(data, impatient);
    add_file("702", "Track.mp3", 200'000);
    add_file("703", "Empty.mp3", 0);
    const std::string self = service->origin() + "/files/702";
    struct Case {
        std::string id;
        json scenario;
        Failure expected;
    };
    // The rows fall into three groups. An unwanted status, even 206, is a refusal by the file
    // host; a body that ends normally without a single byte is incomplete; a transfer that breaks
    // or stalls, or a redirect that leads nowhere or back to itself, counts as no connection.
    for (const auto& [id, scenario, expected] : std::initializer_list<Case>{
             {"702", {{"status", 404}}, box_refused},
             {"702", {{"status", 403}}, box_refused},
             {"702", {{"status", 206}}, box_refused},
             {"702", {{"status", 500}}, box_refused},
             {"703", json::object(), incomplete},  // Content-Length: 0
             {"703", {{"no_length", "close"}}, incomplete},
             {"703", {{"no_length", "chunked"}}, incomplete},
             {"702", {{"drop_after", 50'000}}, no_connection},
             {"702", {{"drop_after", 50'000}, {"no_length", "chunked"}}, no_connection},
             {"702", {{"stall_after", 50'000}}, no_connection},
             {"702", {{"redirect", "http://127.0.0.1:9/files/702"}}, no_connection},
             {"702", {{"redirect", self}}, no_connection},  // a loop
             {"702", {{"status", 302}}, box_refused},        // a redirect without a place to go
         }) {
        shape(id, scenario);
        EXPECT_EQ(get(id, "Track.mp3"), std::unexpected(expected)) << scenario;
        EXPECT_TRUE(folder_files(folder).empty()) << scenario;
        // Checked after every row, because a slot lost in one row would make later rows fail with
        // 429 instead of their own message.
        EXPECT_TRUE(slots_free()) << scenario;
        service->control("reset");
        // A new token and the files are set up after the reset, so that each row starts from the
        // same state.
        data->session.start_with(service->issue_token("ana"));
        add_file("702", "Track.mp3", 200'000);
        add_file("703", "Empty.mp3", 0);
    }

    // A redirect to another https place is followed.
    add_file("704", "Other.mp3", 5000);
    shape("702", {{"redirect", service->origin() + "/files/704"}});
    EXPECT_EQ(get("702", "Track.mp3"), Result<std::string>((folder / "Track.mp3").string()));
    // The bytes must be those of 704 although 702 was asked for, which proves that the redirect
    // was followed. The name still comes from the request.
    EXPECT_EQ(folder_files(folder)["Track.mp3"], served_bytes("704", 5000));
}

TEST_F(Downloads, RefusalsBeforeTheTransferTakeNoSlotAndSendNothing) {
    EXPECT_EQ(get("12a", "Track.mp3"), std::unexpected(fail(400, "Archivo inválido.")));
    EXPECT_EQ(get("12a", "Track.mp3"), std::unexpected(fail(400, "Archivo inválido.")));
    // There are two slots, so if each refusal kept one, the first two calls would use them up and
    // this third one would answer 429.
    EXPECT_EQ(get("12a", "Track.mp3"), std::unexpected(fail(400, "Archivo inválido."))) << "never 429: no slot kept";
    data->download_folder.set(std::nullopt);
    EXPECT_EQ(get("100001", "Track.mp3"), std::unexpected(fail(0, "Selecciona una carpeta de descargas.")));
    data->session.start_with(std::nullopt);
    // The folder is put back while the session is gone, so the next refusal can only come from the
    // session.
    data->download_folder.set(folder);
    EXPECT_EQ(get("100001", "Track.mp3"), std::unexpected(fail(401, "Inicia sesión.")));
    // The update installer holds both permits while it runs.
    data->session.start_with(service->issue_token("ana"));
    {
        // Both permits are held until the end of this block; the check at the end of the test
        // shows that they came back.
        auto both = data->download_slots.try_all();
        ASSERT_TRUE(both);
        EXPECT_EQ(get("100001", "Track.mp3"), std::unexpected(fail(429, "Hay dos descargas activas.")));
    }
    EXPECT_EQ(service->requests_to(rest + "file-url"), 0u);
    // The log must be empty altogether: the refusals made no request of another kind either.
    EXPECT_EQ(service->log().size(), 0u);
    EXPECT_TRUE(slots_free());
}

TEST_F(Downloads, AThirdDownloadIsRefusedAtOnceWhileTwoRun) {
    add_file("705", "A.mp3", 400'000);
    add_file("706", "B.mp3", 1000);
    // 400,000 bytes at this rate take about a second, which leaves time to try a third download
    // while two still run.
    shape("705", {{"rate", 400'000}});
    auto a = start("705", "A.mp3", "a");
    auto b = start("705", "A.mp3", "b");
    ASSERT_TRUE(streaming(2));
    // Counted once both downloads stream, so their own requests for a link are already in the
    // number and cannot be mistaken for one by the third.
    const auto asked = service->requests_to(rest + "file-url");
    EXPECT_EQ(get("706", "B.mp3"), std::unexpected(fail(429, "Hay dos descargas activas.")));
    EXPECT_EQ(service->requests_to(rest + "file-url"), asked) << "the refused one asks for no link";
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    EXPECT_TRUE(get("706", "B.mp3")) << "a finished download gives its slot back";
    // Two downloads asked for A.mp3, so the second to be saved took a numbered name; with B.mp3
    // that makes three files.
    EXPECT_EQ(folder_files(folder).size(), 3u);
}

TEST_F(Downloads, ASessionThatEndsDuringTheStreamLeavesNoFileOneThatEndsAfterKeepsIt) {
    add_file("707", "A.mp3", 400'000);
    shape("707", {{"rate", 400'000}, {"times", 1}});
    auto running = start("707", "A.mp3", "a");
    ASSERT_TRUE(streaming(1));
    // The token goes while bytes are still arriving, so the download must notice the change itself
    // and throw away what it has written.
    end_session();
    EXPECT_EQ(running.get(), std::unexpected(changed));
    EXPECT_TRUE(folder_files(folder).empty());
    EXPECT_TRUE(slots_free());

    data->session.start_with(service->issue_token("ana"));
    auto saved = get("707", "A.mp3");
    ASSERT_TRUE(saved) << testing::PrintToString(saved);
    end_session();
    // This file was saved before the session ended, so it has to remain, complete and under its
    // own name.
    EXPECT_EQ(folder_files(folder), (std::map<std::string, std::string>{{"A.mp3", served_bytes("707", 400'000)}}));
}

TEST_F(Downloads, AccessLostDuringLongTransfersEndsOneWith403AndTheOtherWith409) {
    // A transfer of 800,000 bytes at 400,000 a second lasts two seconds, so a recheck every 400 ms
    // falls several times within it.
    data = make_data({.access_recheck = 400ms});
    add_file("708", "A.mp3", 800'000);
    shape("708", {{"rate", 400'000}});
    auto a = start("708", "A.mp3", "a");
    // The late start keeps the rechecks of the two downloads apart, so one of them learns of the
    // lost access before the other.
    std::this_thread::sleep_for(150ms);
    auto b = start("708", "B.mp3", "b");
    ASSERT_TRUE(streaming(2));
    service->control("account", {{"account", "ana"}, {"access_allowed", false}});
    // The first to be told reports 403, and the other then finds its session changed and reports
    // 409. Either may be first, so the outcomes are counted and not tied to a or b.
    std::vector<Result<std::string>> outcomes{a.get(), b.get()};
    EXPECT_EQ(std::ranges::count(outcomes, Result<std::string>(std::unexpected(fail(403, "La membresía ya no permite descargar.")))), 1);
    EXPECT_EQ(std::ranges::count(outcomes, Result<std::string>(std::unexpected(changed))), 1);
    EXPECT_TRUE(folder_files(folder).empty());
}

TEST_F(Downloads, AccessIsCheckedOnceAtTheEndOfAShortTransfer) {
    add_file("709", "A.mp3", 100'000);
    ASSERT_TRUE(get("709", "A.mp3"));
    EXPECT_EQ(service->requests_to(rest + "session"), 1u);

    // Access gone while the file streams: the verified file is not kept.
    // Two seconds of transfer: a busy machine still ends the access before the final check.
    shape("709", {{"rate", 50'000}});
    auto running = start("709", "B.mp3", "b");
    ASSERT_TRUE(streaming(1));
    service->control("account", {{"account", "ana"}, {"access_allowed", false}});
    EXPECT_EQ(running.get(), std::unexpected(fail(403, "La membresía ya no permite descargar.")));
    // One more request than after the first download: the second was refused by its final check
    // alone, with no recheck along the way.
    EXPECT_EQ(service->requests_to(rest + "session"), 2u);
    // Only A.mp3 from the first download is left; B.mp3 had arrived in full but was not kept.
    EXPECT_EQ(folder_files(folder).size(), 1u);
}

TEST_F(Downloads, ARunningDownloadKeepsTheFolderItStartedWith) {
    add_file("710", "A.mp3", 300'000);
    shape("710", {{"rate", 600'000}});
    auto running = start("710", "A.mp3", "a");
    ASSERT_TRUE(streaming(1));
    const auto other = folder / "other";
    std::filesystem::create_directory(other);
    // The switch comes in mid-stream, as 300,000 bytes at 600,000 a second take half a second. The
    // file must still go to the old folder.
    data->download_folder.set(other);
    EXPECT_EQ(running.get(), Result<std::string>((folder / "A.mp3").string()));
    EXPECT_TRUE(std::filesystem::is_empty(other));
}

TEST_F(Downloads, AFullDiskIsAWriteErrorAndLeavesNothing) {
    add_file("711", "A.mp3", 2'000'000);
    // Writing past the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored the write fails with an error instead, as it does on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    // 700,000 of 2,000,000 bytes fit, so the error comes when a part file already holds data. Only
    // the soft limit is lowered, so it can be raised again afterwards.
    small.rlim_cur = 700'000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto outcome = get("711", "A.mp3");
    // Restored before any check, so that nothing after the download runs under the small limit.
    setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_EQ(outcome, std::unexpected(fail(0, "Error de escritura. Comprueba el espacio disponible.")));
    EXPECT_TRUE(folder_files(folder).empty());
}

TEST_F(Downloads, ProgressComesAboutFourTimesASecondWithTheAverageSpeed) {
    constexpr std::uint64_t rate = 200'000, size = 500'000;
    add_file("712", "A.mp3", size);
    add_file("713", "B.mp3", size);
    shape("712", {{"rate", rate}});
    // Without a length the download cannot know the total, so the events of b must carry null
    // where those of a carry 500,000.
    shape("713", {{"rate", rate}, {"no_length", "chunked"}});
    const auto began = Clock::now();
    // When each download ended: on a busy machine a transfer can take longer than its 2.5 s,
    // and the number of events follows the time it really took.
    auto timed = [this](const std::string& id, const std::string& name, const std::string& job) {
        // The end is read on the download's own thread, so waiting for a first does not make b
        // seem to end later.
        return std::async(std::launch::async, [this, id, name, job] {
            auto outcome = get(id, name, job);
            return std::pair(std::move(outcome), Clock::now());
        });
    };
    auto a = timed("712", "A.mp3", "a");
    auto b = timed("713", "B.mp3", "b");
    auto [a_outcome, a_ended] = a.get();
    auto [b_outcome, b_ended] = b.get();
    ASSERT_TRUE(a_outcome) << testing::PrintToString(a_outcome);
    ASSERT_TRUE(b_outcome) << testing::PrintToString(b_outcome);
    const std::map<std::string, Clock::time_point> ended{{"a", a_ended}, {"b", b_ended}};
    EXPECT_EQ(folder_files(folder)["B.mp3"], served_bytes("713", size)) << "a body without a length is saved whole";

    for (const std::string job : {"a", "b"}) {
        const auto got = events.of_job(job);
        // About four events a second, the first after a quarter of a second: ten for 2.5 s.
        const auto quarters = static_cast<std::size_t>((ended.at(job) - began) / 250ms);
        // 500,000 bytes at 200,000 a second need 2.5 s, so fewer than ten quarters would mean that
        // the rate was not kept.
        ASSERT_GE(quarters, 10u) << job;
        // An event waits for the next chunk, which on a loaded machine may come late; two thirds of
        // the quarters still tells steady progress apart from events that stopped.
        ASSERT_GE(got.size() * 3, quarters * 2) << job;
        EXPECT_LE(got.size(), quarters) << job;
        EXPECT_GE(got.front().at - began, 250ms) << job;
        std::uint64_t last_received = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const json& p = got[i].payload;
            EXPECT_EQ(got[i].name, "download-progress");
            ASSERT_EQ(p.size(), 4u) << p;
            EXPECT_EQ(p["job"], job);
            EXPECT_EQ(p["total"], job == "a" ? json(size) : json(nullptr)) << p;
            ASSERT_TRUE(p["received"].is_number_unsigned()) << p;
            ASSERT_TRUE(p["speed"].is_number_float()) << p;
            // Strictly more each time: an event without new bytes since the one before would fail.
            EXPECT_GT(p["received"].get<std::uint64_t>(), last_received);
            last_received = p["received"].get<std::uint64_t>();
            // The average over the whole transfer: a delay of a few milliseconds weighs on the
            // first quarter seconds, no longer after one.
            const double margin = last_received >= rate ? 0.05 : 0.25;
            EXPECT_NEAR(p["speed"].get<double>(), static_cast<double>(rate), rate * margin) << job << ' ' << p;
            if (i > 0) {
                // The recorder stamps each event a moment after the download read its clock, and
                // that moment varies by a few milliseconds under load.
                EXPECT_GE(got[i].at - got[i - 1].at, 245ms) << job << " event " << i;
            }
        }
    }
}

TEST_F(Downloads, MemoryStaysFlatWhileAQuarterGigabyteStreams) {
    constexpr std::uint64_t size = 256ull << 20;
    add_file("714", "Big.mp4", size);
    add_file("715", "Small.mp4", 100'000);
    ASSERT_TRUE(get("715", "Small.mp4"));  // TLS and the clients warmed up

    auto resident = [](std::string_view field) {
        // The kernel gives these values in kB. stoull skips the blanks after the field name and
        // stops at the unit, and the factor 1024 turns the number into bytes.
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
        return 0ull;
    };
    // Counting the peak from here on.
    std::ofstream("/proc/self/clear_refs") << "5";
    // Writing 5 to clear_refs sets the peak back to the present resident size. That stream closes
    // within its own statement, so the base is read after the reset.
    const auto base = resident("VmRSS:");
    auto saved = get("714", "Big.mp4");
    ASSERT_TRUE(saved) << testing::PrintToString(saved);
    // The peak may rise by less than 16 MiB during 256 MiB of transfer, so a download that
    // gathered the body in memory would fail.
    EXPECT_LT(resident("VmHWM:") - base, 16ull << 20);
    // The size is enough here; reading the file back would load the whole quarter gigabyte.
    EXPECT_EQ(std::filesystem::file_size(*saved), size);
}

TEST_F(Downloads, QuittingRemovesTheTemporaryFilesOfRunningDownloads) {
    add_file("716", "A.mp3", 400'000);
    shape("716", {{"rate", 400'000}});
    auto a = start("716", "A.mp3", "a");
    auto b = start("716", "B.mp3", "b");
    ASSERT_TRUE(streaming(2));
    data->part_files.quit();
    // Checked before either download is waited for: the files must be gone when quit() returns,
    // not when the transfers get round to ending.
    EXPECT_TRUE(folder_files(folder).empty());
    // What the downloads do until the process ends saves nothing either.
    EXPECT_FALSE(a.get());
    // Both results are collected before the last look at the folder, so a part or a name created
    // late would be seen there.
    EXPECT_FALSE(b.get());
    EXPECT_TRUE(folder_files(folder).empty());
}

}  // namespace
