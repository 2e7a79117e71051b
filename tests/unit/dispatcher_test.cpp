/*
 * Follows a command call from its JSON arguments to its answer: arguments are decoded by declared
 * type, the handler runs as a task or directly, and the outcome is settled as a value, a failure
 * or a rejection. The dispatching tests share a fixture whose queue plays the main loop. A task's
 * answer arrives only while the test drains that queue, so a test has to wait before it reads one.
 * Direct commands and rejections answer inside the dispatch call itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "shell/dispatcher.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Stands in for the main loop: functions handed to it run on the test's own thread.
class MainQueue {
public:
    // Can be called from a worker while the test's thread waits. The notify comes after the
    // unlock, so the woken thread does not run straight into a held lock.
    void post(std::function<void()> f) {
        {
            std::lock_guard lock(m_lock);
            m_queue.push_back(std::move(f));
        }
        m_wake.notify_one();
    }
    // Runs posted functions until `done` holds or the time is up.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        // The deadline is fixed once for the whole call, so a steady flow of posted functions
        // cannot push it back.
        auto end = std::chrono::steady_clock::now() + limit;
        // The condition is checked before each function, on the test's thread. Once it holds,
        // functions still queued stay there for the next call.
        while (!done()) {
            std::unique_lock lock(m_lock);
            // The wait gives false only when the time is up and the queue is still empty, so a
            // function already queued is run even after the deadline. The condition then gets one
            // last look, since it decides the result.
            if (!m_wake.wait_until(lock, end, [&] { return !m_queue.empty(); })) return done();
            auto f = std::move(m_queue.front());
            m_queue.pop_front();
            // The lock is released before the function runs: it may post another one, and taking
            // this mutex twice on one thread would deadlock.
            lock.unlock();
            f();
        }
        return true;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
};

// Sample command for the tests below, with one text and one u32 argument. It returns both as it
// read them, so an answer shows what was decoded.
Command echo_command() {
    return {"echo", {{"q", ArgType::Text}, {"offset", ArgType::U32}},
            TaskFn([](const Args& a) -> Result<json> { return json{{"q", a.text("q")}, {"offset", a.u32("offset")}}; })};
}

}  // namespace

TEST(DecodeArgs, AcceptsOnlyTheDeclaredTypes) {
    const Command command = echo_command();
    // The JSON type counts as well as the range. 4294967295 is the largest 32-bit unsigned value
    // and passes, while 4294967296 is refused. 5.0 and 1e3 are whole numbers, but the JSON library
    // stores a C++ double as floating point, so they are refused too.
    struct Case { json offset; bool accepted; };
    for (const auto& [offset, accepted] : std::initializer_list<Case>{
             {0, true},
             {5, true},
             {4294967295u, true},
             {4294967296u, false},
             {-1, false},
             {5.0, false},
             {5.5, false},
             {1e3, false},
             {"5", false},
             {nullptr, false},
             {true, false},
             {json::array({5}), false},
         }) {
        auto decoded = decode_args(command, {{"q", "x"}, {"offset", offset}});
        EXPECT_EQ(decoded.has_value(), accepted) << offset.dump();
        if (decoded) EXPECT_EQ(decoded->u32("offset"), offset.get<std::uint32_t>());
        else {
            // A refusal has to name both the argument and the command, or the caller could not
            // tell which part of the call was wrong.
            EXPECT_NE(decoded.error().find("\"offset\""), std::string::npos) << decoded.error();
            EXPECT_NE(decoded.error().find("\"echo\""), std::string::npos) << decoded.error();
        }
    }
}

TEST(DecodeArgs, AFlagIsOnlyAJsonBoolean) {
    const Command command{"flag", {{"on", ArgType::Bool}}, DirectFn([](const Args&, Reply) {})};
    for (const json& on : {json(true), json(false)}) {
        auto decoded = decode_args(command, {{"on", on}});
        ASSERT_TRUE(decoded.has_value()) << on.dump();
        EXPECT_EQ(decoded->flag("on"), on.get<bool>());
    }
    // Nothing is converted by truthiness: 1, 0 and the text "true" are refused just like null and
    // an array.
    for (const json& on : {json(1), json(0), json("true"), json(nullptr), json::array({true})}) {
        auto decoded = decode_args(command, {{"on", on}});
        ASSERT_FALSE(decoded.has_value()) << on.dump();
        EXPECT_NE(decoded.error().find("expected a boolean"), std::string::npos) << decoded.error();
    }
}

TEST(DecodeArgs, RefusesMissingOrMistypedTextAndIgnoresExtraMembers) {
    const Command command = echo_command();
    // An empty string counts as given text, and a member the command did not declare is no reason
    // to refuse the call.
    EXPECT_TRUE(decode_args(command, {{"q", ""}, {"offset", 1}, {"extra", 1}}).has_value());
    // The first two lack a usable "q"; the last two are not objects at all. Those must come back
    // as ordinary refusals naming the command, not as exceptions from the JSON library.
    for (const json& args : {json{{"offset", 1}}, json{{"q", 7}, {"offset", 1}}, json(nullptr), json::array()}) {
        auto decoded = decode_args(command, args);
        ASSERT_FALSE(decoded.has_value()) << args.dump();
        EXPECT_NE(decoded.error().find("\"echo\""), std::string::npos);
    }
    EXPECT_NE(decode_args(command, {{"offset", 1}}).error().find("\"q\""), std::string::npos);
}

TEST(DecodeArgs, SaysWhatAMistypedTextIs) {
    const Command command = echo_command();
    // The large values guard the sign: 9223372036854775808 is 2 to the 63rd, and read as a signed
    // 64-bit number it would turn negative and be described wrongly. The smallest signed value is
    // written as a subtraction because its digits alone do not fit a signed literal.
    struct Case { json q; std::string_view found; };
    for (const auto& [q, found] : std::initializer_list<Case>{
             {7, "found number"},
             {9223372036854775808u, "found number"},
             {18446744073709551615u, "found number"},
             {-1, "found a negative number"},
             {-9223372036854775807 - 1, "found a negative number"},
             {1.5, "found a number with a fraction"},
             {true, "found boolean"},
             {json::object(), "found object"},
         }) {
        auto decoded = decode_args(command, {{"q", q}, {"offset", 1}});
        ASSERT_FALSE(decoded.has_value()) << q.dump();
        EXPECT_TRUE(decoded.error().ends_with(found)) << decoded.error();
    }
}

// The extra member passes decoding but is not kept, so reading it ends the process, as does
// reading a text as u32. Both are mistakes in a handler and not bad input, which decoding has
// already turned away. The death checks run in a child process, so the test itself goes on.
TEST(ArgsDeathTest, ReadingAnArgumentTheCommandDidNotDeclareStops) {
    auto decoded = decode_args(echo_command(), {{"q", "x"}, {"offset", 1}, {"extra", "y"}});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_DEATH(decoded->text("extra"), "argument \"extra\" as text");
    EXPECT_DEATH(decoded->u32("q"), "argument \"q\" as u32");
}

// The exact text can be compared because the JSON library sorts object keys, which puts "error"
// before "ok". A failure's error is an object with message and status, a rejection's is a plain
// string, and a null result still carries its "value" member.
TEST(Settlement, WrapsResultsFailuresAndRejections) {
    EXPECT_EQ(settlement_json(json{{"a", 1}}), R"({"ok":true,"value":{"a":1}})");
    EXPECT_EQ(settlement_json(json(nullptr)), R"({"ok":true,"value":null})");
    EXPECT_EQ(settlement_json(fail(404, "")), R"({"error":{"message":"","status":404},"ok":false})");
    EXPECT_EQ(settlement_json(Rejection{"no"}), R"({"error":"no","ok":false})");
}

// Holds the queue and the collected answers for one test. The answers need no lock because they
// are appended and read on the test's thread, and the sender checks that each one arrives there.
struct Dispatch : testing::Test {
    MainQueue main;
    // Kept in order of arrival, which for tasks need not be the order of the calls.
    std::vector<Settlement> answers;
    std::thread::id main_thread = std::this_thread::get_id();

    // The returned sender keeps a pointer to the fixture, so it must not be called after the test
    // has ended.
    Send record() {
        return [this](const Settlement& s) {
            EXPECT_EQ(std::this_thread::get_id(), main_thread);
            answers.push_back(s);
        };
    }
    // Waits for at least n answers. A test that cares about surplus ones has to check the size
    // itself.
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = 5s) {
        return main.run_until([&] { return answers.size() >= n; }, limit);
    }
};

TEST_F(Dispatch, UnknownNamesAndBadArgumentsAreRejectedWithoutRunning) {
    bool ran = false;
    Dispatcher dispatcher({{"session", {}, TaskFn([&](const Args&) -> Result<json> { ran = true; return json{}; })},
                           echo_command()},
                          [this](auto f) { main.post(std::move(f)); });
    // Differs from the registered "session" only in its capital letter, so command names are
    // matched by case.
    dispatcher.dispatch("Session", json::object(), record());
    dispatcher.dispatch("echo", {{"q", "x"}}, record());
    ASSERT_EQ(answers.size(), 2u);  // rejected before the dispatcher returns
    for (const auto& answer : answers) ASSERT_TRUE(std::holds_alternative<Rejection>(answer));
    EXPECT_NE(std::get<Rejection>(answers[0]).text.find("not found"), std::string::npos);
    EXPECT_NE(std::get<Rejection>(answers[1]).text.find("\"offset\""), std::string::npos);
    // The condition never holds, so the queue is drained for the full 100 ms. That gives a task
    // started by mistake, or a second answer, the time to show up before the checks below.
    main.run_until([] { return false; }, 100ms);
    EXPECT_FALSE(ran);
    EXPECT_EQ(answers.size(), 2u);
}

TEST_F(Dispatch, TasksRunTogetherWhileADirectCommandAnswers) {
    // Every task holds until all of them have started and the test lets them go: they can only
    // all succeed when they run at the same time and the dispatcher waits for none of them.
    constexpr int tasks = 8;
    // The tasks hold references to these variables, so they are declared before the dispatcher and
    // destroyed after it.
    std::mutex lock;
    std::condition_variable changed;
    int started = 0;
    bool go = false;
    std::vector<Command> commands;
    for (int i = 0; i < tasks; ++i)
        commands.push_back({"slow" + std::to_string(i), {}, TaskFn([&, i](const Args&) -> Result<json> {
                                std::unique_lock held(lock);
                                ++started;
                                changed.notify_all();
                                // Waiting releases the lock, which lets the next task in to count
                                // itself. With fewer than eight running at once the count cannot
                                // reach eight, and after 30 seconds the held tasks fail instead of
                                // hanging the test.
                                if (!changed.wait_for(held, 30s, [&] { return started == tasks && go; }))
                                    return std::unexpected(fail(0, "ran alone"));
                                // One task fails on purpose, to show that a failure among parallel
                                // tasks reaches its own caller and leaves the other seven results
                                // alone.
                                if (i == 7) return std::unexpected(fail(409, "La sesión ha cambiado."));
                                return json(i);
                            })});
    commands.push_back({"now", {}, DirectFn([this](const Args&, Reply reply) {
                            EXPECT_EQ(std::this_thread::get_id(), main_thread);
                            reply(json("direct"));
                        })});
    Dispatcher dispatcher(std::move(commands), [this](auto f) { main.post(std::move(f)); });

    for (int i = 0; i < tasks; ++i) dispatcher.dispatch("slow" + std::to_string(i), json::object(), record());
    dispatcher.dispatch("now", json::object(), record());
    // Only the direct command can have answered by now: the tasks are still held, and their
    // answers would need the queue to be drained.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(std::get<json>(answers[0]), "direct");
    {
        std::lock_guard held(lock);
        go = true;
    }
    changed.notify_all();

    // Eight tasks and the direct command make nine answers. The limit is longer than the tasks'
    // own 30 seconds, so a task that ran alone is reported by its failure and not by a timeout
    // here.
    ASSERT_TRUE(wait_for(tasks + 1, 60s));
    std::set<int> results;
    // Starts at 1 because the direct answer is at 0. The tasks finish in no fixed order, hence the
    // set. A result delivered twice in place of another would leave the set short of its seven
    // values.
    for (std::size_t i = 1; i < answers.size(); ++i)
        if (auto* value = std::get_if<json>(&answers[i])) results.insert(value->get<int>());
        else EXPECT_EQ(std::get<Failure>(answers[i]), fail(409, "La sesión ha cambiado."));
    EXPECT_EQ(results, (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(Dispatch, ATaskThatThrowsIsAnsweredOnceWithAFailure) {
    // The thrown 7 does not derive from std::exception, so a handler for that type alone would let
    // it escape the worker.
    Dispatcher dispatcher({{"alloc", {}, TaskFn([](const Args&) -> Result<json> { throw std::bad_alloc(); })},
                           {"odd", {}, TaskFn([](const Args&) -> Result<json> { throw 7; })},
                           echo_command()},
                          [this](auto f) { main.post(std::move(f)); });
    dispatcher.dispatch("alloc", json::object(), record());
    dispatcher.dispatch("odd", json::object(), record());
    ASSERT_TRUE(wait_for(2));
    for (const auto& answer : answers) {
        ASSERT_TRUE(std::holds_alternative<Failure>(answer));
        EXPECT_EQ(std::get<Failure>(answer), fail(0, "No se pudo completar la operación."));
    }
    // The workers go on taking calls.
    dispatcher.dispatch("echo", {{"q", "x"}, {"offset", 3}}, record());
    ASSERT_TRUE(wait_for(3));
    EXPECT_EQ(std::get<json>(answers[2]), (json{{"q", "x"}, {"offset", 3}}));
}

TEST_F(Dispatch, EveryCallIsAnsweredExactlyOnce) {
    // The first command drops its reply unused and must still be answered, with a rejection. The
    // second replies twice, and only the first value, 1, may get through. Both are direct, so the
    // two answers are there without draining the queue.
    Dispatcher dispatcher({{"forgets", {}, DirectFn([](const Args&, Reply) {})},
                           {"twice", {}, DirectFn([](const Args&, Reply reply) {
                                reply(json(1));
                                reply(json(2));
                            })}},
                          [this](auto f) { main.post(std::move(f)); });
    dispatcher.dispatch("forgets", json::object(), record());
    dispatcher.dispatch("twice", json::object(), record());
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Rejection>(answers[0]));
    EXPECT_EQ(std::get<json>(answers[1]), 1);
}

TEST_F(Dispatch, EveryFailureReachesTheHookByItsCommandsName) {
    std::vector<std::pair<std::string, Failure>> seen;
    Dispatcher dispatcher(
        {{"lost", {}, TaskFn([](const Args&) -> Result<json> { return std::unexpected(net().because("curl 7")); })},
         {"thrown", {}, TaskFn([](const Args&) -> Result<json> { throw std::bad_alloc(); })},
         {"refused", {}, DirectFn([](const Args&, Reply reply) { reply(std::unexpected(fail(409, "No."))); })},
         echo_command()},
        [this](auto f) { main.post(std::move(f)); },
        [&](std::string_view command, const Failure& failure) {
            EXPECT_EQ(std::this_thread::get_id(), main_thread);
            seen.emplace_back(command, failure);
        });
    // Each task is awaited before the next call, because two tasks could finish in either order
    // and the checks on the seen failures go by index.
    dispatcher.dispatch("lost", json::object(), record());
    ASSERT_TRUE(wait_for(1));
    dispatcher.dispatch("thrown", json::object(), record());
    ASSERT_TRUE(wait_for(2));
    dispatcher.dispatch("refused", json::object(), record());
    dispatcher.dispatch("echo", {{"q", "x"}, {"offset", 3}}, record());
    // The success of "echo" and the rejection of this unknown name are answers but not failures,
    // so five answers go with only three calls of the hook.
    dispatcher.dispatch("missing", json::object(), record());
    ASSERT_TRUE(wait_for(5));

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, "lost");
    EXPECT_EQ(seen[0].second.cause, "curl 7");
    EXPECT_EQ(seen[1].first, "thrown");
    EXPECT_EQ(seen[1].second.cause, "threw: std::bad_alloc");
    EXPECT_EQ(seen[2].first, "refused");
    EXPECT_EQ(seen[2].second, fail(409, "No."));
    // What the page receives is the same failure.
    EXPECT_EQ(std::get<Failure>(answers[0]), net());
}
