/*
 * Tests how events travel from any thread to a waiting page, and how the embedded page files
 * unpack. A wait call registers one callback, emit queues an event and posts a flush to the Loop,
 * and running the Loop hands the callback a JSON array of events. Each callback serves a single
 * batch, so a listener has to wait again for more.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/assets.h"
#include "shell/page_events.h"

using nlohmann::json;

namespace {
// The main loop, reduced to what the test needs: posted functions run when the test says so.
struct Loop {
    std::mutex lock;
    std::vector<std::function<void()>> posted;
    void post(std::function<void()> f) {
        std::lock_guard g(lock);
        posted.push_back(std::move(f));
    }
    void run() {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard g(lock);
            // The list is swapped out under the lock and run outside it, so a posted function may
            // post again without locking the mutex twice; what it adds stays for the next run.
            now.swap(posted);
        }
        for (auto& f : now) f();
    }
};
}  // namespace

TEST(PageEvents, DeliversEveryEventFromAnyThreadInBatches) {
    Loop loop;
    PageEvents events([&](auto f) { loop.post(std::move(f)); });
    events.emit("download-progress", {{"job", "early"}});  // nobody listens yet: dropped

    std::vector<json> received;
    auto wait = [&] { events.wait([&](const json& batch) { for (auto& e : batch) received.push_back(e); }); };
    // The wait has to be registered before the threads start, because events emitted with no
    // listener are dropped.
    wait();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) events.emit("download-progress", {{"job", t}, {"n", i}});
        });
    // After the joins all 4 × 25 = 100 events have been emitted, so nothing is added while the
    // batches are collected.
    for (auto& thread : threads) thread.join();
    loop.run();  // the first flush answers the waiting call with the whole batch
    ASSERT_FALSE(received.empty());
    // Later rounds fetch whatever the first batch did not hold. The limit of 100 rounds ends the
    // test if events were lost.
    for (int round = 0; received.size() < 100 && round < 100; ++round) {
        wait();
        loop.run();
    }
    ASSERT_EQ(received.size(), 100u);
    std::map<int, int> next;
    for (const auto& e : received) {
        EXPECT_EQ(e.at("event"), "download-progress");
        int job = e.at("payload").at("job");
        // A missing map entry starts at 0, so each job must show n as 0, 1, 2 and so on up to 24,
        // however the threads interleave.
        EXPECT_EQ(e.at("payload").at("n"), next[job]++) << "events of one thread stay in order";
    }
}

TEST(PageEvents, ANewWaitAnswersTheOldOneAndAResetForgetsThePage) {
    Loop loop;
    PageEvents events([&](auto f) { loop.post(std::move(f)); });
    std::vector<json> first, second;
    events.wait([&](const json& b) { first.push_back(b); });
    events.wait([&](const json& b) { second.push_back(b); });
    // The older wait is answered at once, with no turn of the loop, and gets an empty batch.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], json::array());

    events.reset();
    events.emit("download-progress", 1);
    // Running the loop gives a flush posted by this emit its chance to reach the forgotten
    // callback.
    loop.run();
    EXPECT_TRUE(second.empty()) << "a reloaded page's old wait is never answered with new events";
}

TEST(EmbeddedPage, EveryFileDecodesWithItsContentType) {
    auto page = unpack_page(embedded_assets());
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->at("/index.html").content_type, "text/html; charset=utf-8");
    EXPECT_EQ(page->at("/app.js").content_type, "text/javascript; charset=utf-8");
    EXPECT_EQ(page->at("/style.css").content_type, "text/css; charset=utf-8");
    EXPECT_NE(page->at("/index.html").body.find("<script defer src=\"app.js\"></script>"), std::string::npos);

    // A truncated copy must stop start-up, not serve garbage.
    EmbeddedAsset bad = embedded_assets()[0];
    bad.packed = bad.packed.first(bad.packed.size() / 2);
    // The one-element span makes the damaged copy the entire page, so the refusal can come from
    // nothing else.
    EXPECT_FALSE(unpack_page(std::span(&bad, 1)).has_value());
}
