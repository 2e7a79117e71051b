// The download queue against the devservice: resuming a partial file, what the host may answer
// instead, the two slots it shares with `download`, and its file across restarts.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "downloads/download.h"
#include "downloads/partial_file.h"
#include "downloads/queue.h"
#include "downloads/resume.h"
#include "file_pattern.h"
#include "integration/devservice.h"
#include "integration/download_fixture.h"
#include "integration/service_data.h"
#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The first test spells out half of this as "bytes=500000-", so the two must change together.
constexpr std::uint64_t size = 1'000'000;
const std::string id = "910001";
const std::string rest = "/wp-json/tracknest-desktop/v1/";

// Rebuilds a file's expected content from its id, starting at offset 0, so a test can compare
// whole files without keeping a copy. An id with "@1" added gives the bytes expected once the host
// has been told to change the file.
std::string bytes_of(const std::string& pattern_id, std::uint64_t length) {
    std::string bytes(length, '\0');
    file_pattern::fill(*file_pattern::block_for(pattern_id), 0, bytes.data(), length);
    return bytes;
}

// Each test gets a temporary root of its own, with the download folder and the queue file's folder
// side by side, so a listing of `folder` shows only what downloads left there. Some tests drive a
// single job through `run`, others a whole Queue over the same `data`. The `state` folder is not
// made here: a test that writes a queue file by hand creates it first.
class QueueSuite : public DevServiceSuite {
protected:
    void SetUp() override {
        DevServiceSuite::SetUp();
        std::string pattern = (std::filesystem::temp_directory_path() / "tn-queue-XXXXXX").string();
        // mkdtemp replaces the X's in place, so `pattern` names the real folder only after this
        // call.
        ASSERT_TRUE(mkdtemp(pattern.data()));
        root = pattern;
        folder = root / "folder";
        std::filesystem::create_directory(folder);
        data = service_data(service->origin(), service->cert_pem(),
                            {.queue_file = root / "state" / "download-queue.json",
                             .folder = folder,
                             .token = service->issue_token("ana")});
        ASSERT_TRUE(data);
        add_file(id, size);
    }
    void TearDown() override {
        // With an error code remove_all reports a failure instead of throwing, so a failed cleanup
        // cannot end the test run.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    // Calling it again for the same id gives the file a new length; the 416 case shrinks a file
    // this way between two runs.
    static void add_file(const std::string& file_id, std::uint64_t length) {
        service->control("file", {{"file_id", file_id}, {"name", file_id + ".mp3"}, {"extension", "mp3"}, {"size_bytes", length}});
    }
    // Runs one job on the test's own thread, without a Queue, with no stop requested and hooks
    // that do nothing. What the run learns stays in the caller's `job`, so a second call with the
    // same object goes on from the first.
    JobOutcome run(Job& job) {
        std::atomic<StopRequest> stop{StopRequest::None};
        JobHooks hooks{[](const Job&) {}, [](const Job&) {}};
        return run_job(*data, job, stop, hooks);
    }
    static Job track_job() {
        Job job;
        job.key = "q1";
        job.id = id;
        job.name = "Track.mp3";
        return job;
    }
    // A first run the host drops half way, which keeps its partial file.
    bool dropped_half_way(Job& job) {
        // The drop applies to one transfer only: the first run ends after 500,000 bytes and the
        // next one is let through.
        service->control("scenario", {{"path", "files/" + id}, {"drop_after", size / 2}, {"times", 1}});
        return run(job).resumable;
    }
    // Finds partial files by the start of their name, in the download folder only.
    std::vector<std::string> partials() {
        std::vector<std::string> found;
        for (const auto& [name, bytes] : folder_files(folder))
            if (name.starts_with(".tracknest")) found.push_back(name);
        return found;
    }
    // Each link request counts as one, since the comparison adds 1 or 0.
    std::size_t file_urls() {
        std::size_t n = 0;
        for (const auto& entry : service->log()) n += entry["path"] == rest + "file-url";
        return n;
    }
    // A file the host has sent nothing of has no entry, which reads as 0.
    std::uint64_t served() { return service->served().value(id, std::uint64_t{0}); }

    std::filesystem::path root, folder;
    std::shared_ptr<Data> data;
};

// Each case runs one job twice. The first run is cut at 500,000 bytes, `between` changes what the
// host will answer, and the second run must still end with the right bytes in the same file. The
// request log then shows how the second run asked.
TEST_F(QueueSuite, ResumingAfterADropAndWhatTheHostMayAnswerInstead) {
    struct Case {
        std::string what;
        std::function<void()> between;        // what changes while the job waits
        std::string expected;                 // the bytes saved
        // Left empty where the total is not checked.
        std::optional<std::uint64_t> served;  // body bytes the host sent over both runs
        bool ranged_again;                    // the second run's first request asked for a range
    };
    const std::string original = bytes_of(id, size);
    // A resumed transfer costs 500,000 + 500,000 = 1,000,000 body bytes over both runs. One that
    // starts over with a full answer costs 500,000 + 1,000,000 = 1,500,000.
    const std::vector<Case> cases{
        {"a matching 206 sends only the rest", [] {}, original, size, true},
        {"a 200 starts over in the same file",
         [] { service->control("file_host", {{"file_id", id}, {"ignore_range", true}}); }, original, size / 2 + size, true},
        {"a 206 that starts elsewhere starts over",
         [] { service->control("file_host", {{"file_id", id}, {"range_shift", 1000}}); }, original, std::nullopt, true},
        {"the same length with other bytes is caught by If-Range",
         [] { service->control("file_host", {{"file_id", id}, {"change", true}}); }, bytes_of(id + "@1", size),
         size / 2 + size, true},
        {"a 416 starts over", [] { add_file(id, size / 4); }, bytes_of(id, size / 4), std::nullopt, true},
        {"the link of the first run has expired: a fresh one is asked", [] {}, original, size, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counts checked below are totals for one case, so they need the log and the served
        // bytes to start from nothing. The file and the sign-in are then set up anew.
        service->control("reset");
        add_file(id, size);
        data->session.start_with(service->issue_token("ana"));
        Job job;
        job.key = "q" + std::to_string(++n);
        job.id = id;
        job.name = "Track " + std::to_string(n) + ".mp3";
        service->control("scenario", {{"path", "files/" + id}, {"drop_after", size / 2}, {"times", 1}});
        const JobOutcome first = run(job);
        ASSERT_EQ(first.kind, JobOutcome::Kind::Failed);
        EXPECT_TRUE(first.resumable) << first.failure.message;
        // Every byte sent before the drop has to be on record, because the second run's range
        // starts from this number.
        ASSERT_EQ(job.received, size / 2);
        ASSERT_EQ(partials().size(), 1u);
        // Taken before the second run, to compare with the identity of the saved file.
        const auto kept = job.part_id;
        c.between();

        const JobOutcome second = run(job);
        ASSERT_EQ(second.kind, JobOutcome::Kind::Done) << second.failure.message;
        const auto files = folder_files(folder);
        ASSERT_TRUE(files.contains(job.name));
        EXPECT_TRUE(files.at(job.name) == c.expected) << "holds " << files.at(job.name).size() << " bytes";
        // The identity belongs to the file and not to its name. An equal one shows that the second
        // run wrote into the first run's partial file and moved it into place, even where it
        // started over.
        const auto saved_id = platform::file_id(folder / job.name);
        EXPECT_TRUE(saved_id && *saved_id == kept) << "always the same file";
        EXPECT_TRUE(partials().empty());
        if (c.served) {
            EXPECT_EQ(served(), *c.served);
        }
        // One for each run: the second asks for its own link and does not rely on the first one's.
        EXPECT_EQ(file_urls(), 2u);
        const json log = service->log();
        // The file's requests in the order they came: the first belongs to the first run, the
        // second opens the second run. There may be more, as an answer that cannot be used can
        // lead to another request.
        std::vector<json> gets;
        for (const auto& entry : log)
            if (entry["path"] == "/files/" + id) gets.push_back(entry);
        ASSERT_GE(gets.size(), 2u);
        EXPECT_FALSE(gets[0]["headers"].contains("range"));
        // Range offsets count from zero, so with 500,000 bytes held the next one wanted is number
        // 500000.
        EXPECT_EQ(gets[1]["headers"].value("range", ""), c.ranged_again ? "bytes=500000-" : "");
        // If-Range makes the host send the whole file when its validator no longer matches.
        // Without it, the new second half would be joined to the old first half.
        EXPECT_TRUE(gets[1]["headers"].contains("if-range"));
        // Leaves the folder empty for the next case.
        std::filesystem::remove(folder / job.name);
    }
}

TEST_F(QueueSuite, AMissingDefaultFolderIsMadeAsForADirectDownload) {
    const auto fresh = root / "home" / "Downloads";
    // Neither `home` nor `Downloads` exists yet, so the run has to make both before it can write
    // there.
    data->download_folder.start(data->download_folder.file(), fresh, fresh);
    Job job = track_job();
    const JobOutcome outcome = run(job);
    ASSERT_EQ(outcome.kind, JobOutcome::Kind::Done) << outcome.failure.message;
    EXPECT_TRUE(folder_files(fresh).at("Track.mp3") == bytes_of(id, size));
}

TEST_F(QueueSuite, APartialFileThatHoldsEveryByteIsSavedWithoutAskingAgain) {
    Job job = track_job();
    // The job now records 500,000 bytes. The append below completes the file but leaves
    // `job.received` alone, so the second run has to go by what the file holds.
    ASSERT_TRUE(dropped_half_way(job));
    // As after a stop between the last write and the move.
    std::ofstream(job.part, std::ios::binary | std::ios::app) << bytes_of(id, size).substr(size / 2);
    // Counted after the dropped run, so any byte the second run fetches would show as a
    // difference.
    const auto sent = served();
    const JobOutcome second = run(job);
    ASSERT_EQ(second.kind, JobOutcome::Kind::Done) << second.failure.message;
    EXPECT_TRUE(folder_files(folder).at("Track.mp3") == bytes_of(id, size));
    EXPECT_EQ(served(), sent) << "no byte sent again";
    EXPECT_TRUE(partials().empty());
}

TEST_F(QueueSuite, AccessLostWhilePausedEndsTheJobAndItsPartialFile) {
    Job job = track_job();
    ASSERT_TRUE(dropped_half_way(job));
    // The partial file is intact, so only the service's refusal can end the job. A refusal of
    // access is final, unlike a dropped connection: the job may not be resumed and nothing of it
    // may stay on disk.
    service->control("account", {{"account", "ana"}, {"access_allowed", false}});
    const JobOutcome second = run(job);
    EXPECT_EQ(second.kind, JobOutcome::Kind::Failed);
    EXPECT_FALSE(second.resumable);
    EXPECT_EQ(second.failure.status, 403) << second.failure.message;
    EXPECT_TRUE(folder_files(folder).empty()) << "no partial file and no saved file";
    EXPECT_TRUE(job.part.empty());
}

// Waits for the queue to show what `done` accepts.
bool until(Queue& queue, const std::function<bool(const json&)>& done, std::chrono::seconds limit = 20s) {
    // `done` gets only the jobs. The notice is handed out once, so a test that wants it must read
    // it from its own call to `list` before waiting here.
    return tn::test::eventually([&] { return done(queue.list()["jobs"]); }, limit, 20ms);
}

// Waits for a worker's last step that no state shows, such as removing a partial file.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 10s) {
    return tn::test::eventually(done, limit);
}

// Also true of an empty list, so it says something only while the jobs are known to be listed.
bool all_in(const json& jobs, std::string_view state) {
    return std::ranges::all_of(jobs, [&](const json& job) { return job["state"] == state; });
}

// Five slowed files go through two slots while a direct download asks for one of them. The job
// that gives way has to be the one started last, and it alone may need a second, ranged request.
TEST_F(QueueSuite, RunsTwoAtOnceInOrderSharesTheSlotsAndNeverDoublesAFile) {
    for (int i = 1; i <= 5; ++i) add_file("92000" + std::to_string(i), 400'000);
    for (int i = 1; i <= 5; ++i)
        service->control("scenario", {{"path", "files/92000" + std::to_string(i)}, {"rate", 1'000'000}});
    // Declared before the queue, so it is destroyed after it and stays valid for as long as the
    // queue can report to it.
    RecordingEvents events;
    Queue queue(*data, events, data->queue_file);
    queue.start();
    json files = json::array();
    for (int i = 1; i <= 5; ++i) files.push_back({{"id", "92000" + std::to_string(i)}, {"name", "F" + std::to_string(i) + ".mp3"}, {"size", 400'000}});
    auto added = queue.add(files);
    ASSERT_TRUE(added);
    ASSERT_EQ(added->size(), 5u);
    // A file already waiting is not added again.
    auto again = queue.add(json::array({files[4]}));
    // With two slots the fifth file is the last to start, so it is still waiting here. Adding it
    // again answers with the job it already has.
    EXPECT_EQ((*again)[0]["job"], (*added)[4]["job"]);
    EXPECT_EQ(queue.list()["jobs"].size(), 5u);
    // An id that is not all digits is refused with an error, not skipped.
    EXPECT_EQ(queue.add(json::array({{{"id", "12a"}, {"name", "x"}}})), Result<json>(std::unexpected(fail(400, "Archivo inválido."))));

    // Two run, the first two first; a direct download meanwhile is not starved: the job started
    // last makes room, waits again and later goes on from where it stopped.
    ASSERT_TRUE(until(queue, [](const json& jobs) {
        // The second job must already hold bytes: it is the one that will make room, and with an
        // empty partial file it would have nothing to ask a range from.
        return jobs[0]["state"] == "running" && jobs[1]["state"] == "running" && jobs[1]["received"] > 0;
    }));
    const json jobs = queue.list()["jobs"];
    EXPECT_EQ(jobs[0]["state"], "running");
    EXPECT_EQ(jobs[1]["state"], "running");
    // Runs on the test's thread, so the lines after it see the direct file already saved.
    const auto direct = download(*data, events, {"100001", "Direct.mp3", "direct"});
    ASSERT_TRUE(direct) << direct.error().message;

    ASSERT_TRUE(until(queue, [](const json& all) { return all_in(all, "done"); }));
    for (int i = 1; i <= 5; ++i) {
        const auto files_now = folder_files(folder);
        ASSERT_TRUE(files_now.contains("F" + std::to_string(i) + ".mp3"));
        EXPECT_TRUE(files_now.at("F" + std::to_string(i) + ".mp3") == bytes_of("92000" + std::to_string(i), 400'000));
    }
    // Partial files would be counted too, so six also means that none was left behind.
    EXPECT_EQ(folder_files(folder).size(), 6u) << "five queued files and the direct one";
    // It went on with a range from what its partial file held, not from the start.
    std::size_t ranged = 0;
    for (const auto& entry : service->log()) {
        const std::string range = entry["headers"].value("range", "");
        // The prefix covers the five queued files and leaves out the direct one, 100001.
        if (entry["path"].get<std::string>().starts_with("/files/92000") && !range.empty()) {
            ++ranged;
            EXPECT_NE(range, "bytes=0-");
        }
    }
    // Only the job that made room was interrupted. A second ranged request would mean that another
    // job was stopped as well.
    EXPECT_EQ(ranged, 1u);
    // Progress events carry the page's members.
    const auto seen = events.of_job((*added)[0]["job"].get<std::string>());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().name, "queue-job");
    EXPECT_EQ(seen.back().payload["state"], "done");
    EXPECT_EQ(seen.back().payload["received"], 400'000);

    // Finished jobs go at once; a finished file asked again is a new job.
    EXPECT_TRUE(queue.clear_finished().empty());
}

// Direct downloads go before queued ones, but only up to the two slots. Two of them push both
// queued jobs back to waiting, and a third is refused instead of waiting for its turn.
TEST_F(QueueSuite, TwoDirectDownloadsTakeTheQueuesSlotsAndAThirdIsRefusedAtOnce) {
    for (const std::string file : {"920101", "920102", "920201", "920202", "920203"}) {
        add_file(file, 400'000);
        service->control("scenario", {{"path", "files/" + file}, {"rate", 800'000}});
    }
    RecordingEvents events;
    Queue queue(*data, events, data->queue_file);
    queue.start();
    ASSERT_TRUE(queue.add(json::array({{{"id", "920101"}, {"name", "Q1.mp3"}}, {{"id", "920102"}, {"name", "Q2.mp3"}}})));
    // Both jobs must have received something before they are pushed out, so that each has a
    // partial file to go on from.
    ASSERT_TRUE(until(queue, [](const json& jobs) {
        return all_in(jobs, "running") && jobs[0]["received"] > 0 && jobs[1]["received"] > 0;
    }));
    auto direct = [&](const std::string& file) {
        // `file` is copied because the task may still run after this lambda's argument is gone.
        // The futures are declared after `events`, and a future from std::async waits for its task
        // when destroyed, so the references stay valid even if the test ends early.
        return std::async(std::launch::async, [&, file] { return download(*data, events, {file, "D" + file + ".mp3", file}); });
    };
    auto first = direct("920201");
    // The third request only makes sense once both direct downloads hold a slot, which the queued
    // state of both jobs shows.
    auto second = direct("920202");
    // Both queued jobs gave up their slots and wait again.
    ASSERT_TRUE(until(queue, [](const json& jobs) { return all_in(jobs, "queued"); }));
    const auto asked = Clock::now();
    const auto third = download(*data, events, {"920203", "D920203.mp3", "third"});
    EXPECT_LT(Clock::now() - asked, 1s) << "refused at once, without waiting for a slot";
    // The refusal is compared whole, status and text, so a change to the message shows here too.
    EXPECT_EQ(third, Result<std::string>(std::unexpected(fail(429, "Hay dos descargas activas."))));
    // Waits for both direct downloads to end; until then the queued jobs have no slot to go on in.
    ASSERT_TRUE(first.get());
    ASSERT_TRUE(second.get());

    // The queued jobs go on where they stopped: every byte once, none lost.
    ASSERT_TRUE(until(queue, [](const json& jobs) { return all_in(jobs, "done"); }));
    const auto files = folder_files(folder);
    // Two queued and two direct files: the refused download left nothing and no partial file
    // remains.
    EXPECT_EQ(files.size(), 4u);
    for (const auto& [name, file] : {std::pair{"Q1.mp3", "920101"}, {"Q2.mp3", "920102"}, {"D920201.mp3", "920201"},
                                     {"D920202.mp3", "920202"}}) {
        ASSERT_TRUE(files.contains(name)) << name;
        EXPECT_TRUE(files.at(name) == bytes_of(file, 400'000)) << name;
    }
    // Each went on from its partial file: only what was in flight when it stopped came twice.
    for (const std::string file : {"920101", "920102"}) {
        SCOPED_TRACE(file);
        std::vector<std::string> ranges;
        for (const auto& entry : service->log())
            if (entry["path"] == "/files/" + file) ranges.push_back(entry["headers"].value("range", ""));
        // One request before giving way and one after, so each job was interrupted exactly once.
        ASSERT_EQ(ranges.size(), 2u);
        EXPECT_EQ(ranges[0], "");
        ASSERT_TRUE(ranges[1].starts_with("bytes=") && ranges[1].ends_with("-")) << ranges[1];
        // The number starts after the six characters of "bytes=", and stoull stops at the closing
        // dash.
        const std::uint64_t kept = std::stoull(ranges[1].substr(6));
        EXPECT_GT(kept, 0u);
        // Say 150,000 bytes were kept and 20,000 more were in flight. Going on sends 170,000 +
        // 250,000 = 420,000 in all, while starting over would send at least 150,000 + 400,000 =
        // 550,000, which is the limit here.
        EXPECT_LT(service->served().value(file, std::uint64_t{0}), 400'000u + kept) << "not started over";
    }
}

// Follows one file through two queues that share a queue file. Destroying the first queue stands
// for the app quitting. The second must list the job as paused and go on with it only when asked,
// then the ways a job can end are tried on it.
TEST_F(QueueSuite, PauseResumeCancelAndTheFileAcrossARestart) {
    service->control("scenario", {{"path", "files/" + id}, {"rate", 400'000}});
    RecordingEvents events;
    // Kept outside the first block because the job has the same key after the restart.
    std::string key;
    {
        Queue queue(*data, events, data->queue_file);
        queue.start();
        key = (*queue.add(json::array({{{"id", id}, {"name", "Slow.mp3"}}})))[0]["job"];
        ASSERT_TRUE(until(queue, [](const json& jobs) { return jobs[0]["received"].get<std::uint64_t>() > 100'000; }));
        // The answer shows the new state at once, without waiting for the transfer to stop.
        EXPECT_EQ((*queue.pause(key))["state"], "paused");
        ASSERT_TRUE(until(queue, [](const json& jobs) { return jobs[0]["state"] == "paused"; }));
        EXPECT_EQ(partials().size(), 1u);
        // Running again and then the app quits: the job is kept as it was.
        queue.resume(key);
        // The block ends right after this, so the queue is destroyed with a transfer under way and
        // the job is written down in the middle of its work.
        ASSERT_TRUE(until(queue, [](const json& jobs) { return jobs[0]["state"] == "running"; }));
    }
    {
        Queue queue(*data, events, data->queue_file);
        queue.start();
        const json jobs = queue.list()["jobs"];
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0]["state"], "paused") << "nothing resumes unasked";
        // Read before the resume, as the amount grows again once the job runs.
        const auto kept = jobs[0]["received"].get<std::uint64_t>();
        EXPECT_GT(kept, 0u);
        const auto before = served();
        service->control("scenario", {{"path", "files/" + id}, {"rate", 20'000'000}});
        queue.resume(key);
        ASSERT_TRUE(until(queue, [](const json& all) { return all[0]["state"] == "done"; }));
        // With 300,000 bytes kept, exactly 700,000 may follow. The equality also shows that the
        // amount listed after the restart is what the partial file really holds.
        EXPECT_EQ(served() - before, size - kept) << "only the rest was sent";
        EXPECT_TRUE(folder_files(folder).at("Slow.mp3") == bytes_of(id, size));

        // A cancelled job loses its partial file.
        service->control("scenario", {{"path", "files/" + id}, {"rate", 200'000}});
        // With the saved file and the finished job gone, the folder starts empty again and the new
        // job is the first in the list, which the waits below read by position.
        std::filesystem::remove(folder / "Slow.mp3");
        queue.clear_finished();
        std::string other = (*queue.add(json::array({{{"id", id}, {"name", "Slow.mp3"}}})))[0]["job"];
        ASSERT_TRUE(until(queue, [](const json& all) { return all[0]["received"].get<std::uint64_t>() > 0; }));
        queue.cancel(other);
        ASSERT_TRUE(until(queue, [](const json& all) { return all[0]["state"] == "cancelled"; }));
        // The state changes before the worker has removed the file, so this has to wait.
        EXPECT_TRUE(eventually([&] { return folder_files(folder).empty(); }));

        // Removed the moment it is paused, while its transfer is still stopping.
        queue.resume(other);
        // Bytes are arriving under the cancelled job's old key, so the pause below meets a
        // transfer that is really running.
        ASSERT_TRUE(until(queue, [](const json& all) { return all[0]["state"] == "running" && all[0]["received"] > 0; }));
        queue.pause(other);
        // There is no wait for the transfer to stop: removing has to succeed now and take the job
        // off the list at once, while the partial file may go a little later.
        const auto removed = queue.remove(other);
        ASSERT_TRUE(removed) << removed.error().message;
        EXPECT_TRUE(queue.list()["jobs"].empty());
        EXPECT_TRUE(eventually([&] { return folder_files(folder).empty(); }));
        other = (*queue.add(json::array({{{"id", id}, {"name", "Slow.mp3"}}})))[0]["job"];

        // Logout: every partial file and the queue file go.
        queue.resume(other);
        ASSERT_TRUE(until(queue, [](const json& all) { return all[0]["received"].get<std::uint64_t>() > 0; }));
        queue.pause(other);
        // The jobs leave the list before this returns; their files may follow once the workers let
        // go of them.
        queue.end_session();
        EXPECT_TRUE(queue.list()["jobs"].empty());
        EXPECT_TRUE(eventually([&] { return folder_files(folder).empty(); }));
        EXPECT_FALSE(std::filesystem::exists(data->queue_file));
    }
}

TEST_F(QueueSuite, AQueueFileCannotPointAPartialFileOutsideTheDownloadFolder) {
    // Files the queue must never write, move or delete, each named by a crafted entry with its
    // true device and inode: a queue-named file in another folder, and a file of the member's
    // own in the download folder.
    const auto elsewhere = root / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    const auto foreign = elsewhere / ".tracknest-qAbCdEf.part";
    const auto own = folder / "notes.txt";
    std::vector<Job> crafted;
    // Each entry is wrong in one way only: the first has a fitting name in the wrong folder, the
    // second the right folder but a name the queue would not give.
    for (const auto& [file, job_folder] : {std::pair{foreign, elsewhere}, std::pair{own, folder}}) {
        std::ofstream(file) << "not the queue's";
        Job job;
        job.key = "q" + std::to_string(crafted.size() + 1);
        job.id = crafted.empty() ? id : "910002";
        job.name = job.key + ".mp3";
        job.state = JobState::Paused;
        job.folder = job_folder;
        job.part = file;
        // The recorded identity is true, so comparing it with the file on disk finds nothing
        // wrong; the entry has to be refused for its path.
        job.part_id = *platform::file_id(file);
        job.validator = "\"any\"";
        crafted.push_back(job);
    }
    add_file("910002", 1000);
    // The folder of the queue file does not exist yet, and opening the stream would not create it.
    std::filesystem::create_directories(data->queue_file.parent_path());
    std::ofstream(data->queue_file) << queue_file_text(crafted);

    RecordingEvents events;
    Queue queue(*data, events, data->queue_file);
    queue.start();
    const json jobs = queue.list()["jobs"];
    ASSERT_EQ(jobs.size(), 2u);
    // Bytes counted here would mean that the file named by the entry had been accepted as a
    // partial file.
    for (const auto& job : jobs) EXPECT_EQ(job["received"], 0) << "starts over: " << job;
    queue.resume("q1");
    ASSERT_TRUE(until(queue, [](const json& all) { return all[0]["state"] == "done"; }));
    // Saved in the current download folder, although the entry named another one.
    EXPECT_TRUE(folder_files(folder).at("q1.mp3") == bytes_of(id, size));
    // Cancelling and then removing are the steps that delete a job's partial file, so they would
    // take `notes.txt` if the entry were believed.
    ASSERT_TRUE((*queue.cancel("q2"))["state"] == "cancelled");
    ASSERT_TRUE(queue.remove("q2"));
    for (const auto& file : {foreign, own}) {
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        std::ifstream in(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not the queue's") << file;
    }
    EXPECT_TRUE(partials().empty());
}

TEST_F(QueueSuite, AQueueFileThatCannotBeReadIsSetAsideWithANotice) {
    // Text that is no JSON, and an entry whose member has another type than the one written.
    const std::vector<std::string> texts{
        "{\"jobs\": [ broken",
        R"({"version": 1, "jobs": [{"job": "q1", "id": "100001", "name": "T.mp3", "state": "paused",)"
        R"( "resumable": "yes", "folder": "", "part": "", "validator": ""}]})",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // Clears what the text before left, so that exactly one file set aside is counted for each
        // text.
        std::filesystem::remove_all(data->queue_file.parent_path());
        std::filesystem::create_directories(data->queue_file.parent_path());
        std::ofstream(data->queue_file) << text;
        // No readable job owns this partial file, so the start has to remove it and leave the
        // member's own file beside it alone.
        auto stray = PartialFile::create_in(folder);
        ASSERT_TRUE(stray);
        std::ofstream(folder / "Kept.mp3") << "the member's own";
        RecordingEvents events;
        Queue queue(*data, events, data->queue_file);
        queue.start();
        // Kept in a variable because reading the list uses up the notice: a second call would find
        // the jobs but no notice.
        const json listed = queue.list();
        EXPECT_TRUE(listed["jobs"].empty());
        EXPECT_TRUE(listed["notice"].is_string());
        EXPECT_TRUE(queue.list()["notice"].is_null()) << "told once";
        EXPECT_EQ(folder_files(folder), (std::map<std::string, std::string>{{"Kept.mp3", "the member's own"}}));
        std::size_t aside = 0;
        for (const auto& entry : std::filesystem::directory_iterator(data->queue_file.parent_path())) {
            if (entry.path().filename().string().starts_with("download-queue.json.broken-")) {
                ++aside;
                std::ifstream in(entry.path());
                // The unreadable text is kept byte for byte, so nothing in it is lost when the
                // queue starts empty.
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
            }
        }
        EXPECT_EQ(aside, 1u);
    }
}

}  // namespace
