/*
 * Sends bridge messages as text through route_message and compares the single Settlement that
 * comes back. The fixture's dispatcher knows one direct command, echo, so an accepted message runs
 * from JSON through argument decoding to the reply and into the collecting callback before the
 * routing call returns. Messages that are malformed or nested too deeply must come back as a
 * Rejection with fixed text.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/bridge_message.h"

using nlohmann::json;

namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct Route : testing::Test {
    // Functions posted by the events object are dropped, since no case here waits for one to run.
    PageEvents events{[](std::function<void()>) {}};
    Dispatcher dispatcher{{{"echo", {{"q", ArgType::Text}}, DirectFn([](const Args& args, Reply reply) {
                               reply(json{{"q", args.text("q")}});
                           })}},
                          [](std::function<void()>) { ADD_FAILURE() << "nothing here runs as a task"; }};

    // The one answer to a message given as text; direct commands answer before routing returns.
    Settlement answer_to(const std::string& text) {
        std::vector<Settlement> answers;
        // Parsing with exceptions off turns "not json" into a discarded value, so route_message
        // itself has to refuse it.
        route_message(json::parse(text, nullptr, false), dispatcher, events,
                      [&](const Settlement& s) { answers.push_back(s); });
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? Settlement(Rejection{"no answer"}) : answers.front();
    }
};

}  // namespace

TEST_F(Route, CallsTheCommandOrRefusesWithPlainText) {
    struct Case { std::string message; Settlement answer; };
    const Rejection malformed{"malformed bridge message"};
    const Rejection too_deep{"bridge message nested too deeply"};
    // Depth counts the objects too: the message and args are two levels, so six arrays make eight
    // and reach the type check, while seven make nine and are refused. The limit covers members
    // nobody reads, such as junk.
    for (const auto& [message, answer] : std::initializer_list<Case>{
             {R"({"kind":"invoke","name":"echo","args":{"q":"x"}})", json{{"q", "x"}}},
             {R"({"kind":"invoke","name":"echo","args":{"q":"x","other":[[[[[[]]]]]]}})", json{{"q", "x"}}},
             {R"({"kind":"invoke","name":"echo","args":{"q":)" + nested_arrays(6) + "}}",
              Rejection{R"(invalid argument "q" of command "echo": expected a string, found array)"}},
             {R"({"kind":"invoke","name":"echo","args":{"q":)" + nested_arrays(7) + "}}", too_deep},
             {R"({"kind":"invoke","name":"echo","args":{"q":)" + nested_arrays(20'000) + "}}", too_deep},
             {R"({"kind":"invoke","name":"echo","args":)" + nested_arrays(20'000) + "}", too_deep},
             {R"({"kind":"events","junk":)" + nested_arrays(20'000) + "}", too_deep},
             {"not json", malformed},
             {"null", malformed},
             {R"({"kind":5})", malformed},
             {R"({"kind":"invoke","name":7})", malformed},
         }) {
        SCOPED_TRACE(message.substr(0, 80));
        EXPECT_EQ(answer_to(message), answer);
    }
}
