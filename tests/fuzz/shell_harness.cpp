/*
 * Surrounds a dispatcher with commands whose right answers are known, and ends the run when a
 * settlement does not fit the call it belongs to. Commands that answer late post their work to a
 * MainQueue, where it waits until the fuzz thread drains it. The same argument shapes serve the
 * command table and the lookup behind the checks, so a success can be compared with the arguments
 * sent. A settlement is sorted into refusal, failure or value first, and its serialised text is
 * checked last.
 */
#include "shell_harness.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "fuzz_check.h"
#include "base/json_member.h"

void MainQueue::post(std::function<void()> function) {
    std::lock_guard lock(m_lock);
    m_queue.push_back(std::move(function));
}

void MainQueue::drain() {
    // The queue is looked at afresh on each turn, so a function posted by the one that just ran is
    // run too. A function that keeps posting would keep this loop going.
    for (;;) {
        std::function<void()> next;
        {
            // The lock ends with this block, before the function runs. That function may call
            // post, which takes the same non-recursive mutex and would deadlock if it were still
            // held.
            std::lock_guard lock(m_lock);
            if (m_queue.empty()) return;
            next = std::move(m_queue.front());
            m_queue.pop_front();
        }
        next();
    }
}

namespace {

// These shapes have static storage, so the command lambdas use them without a capture and declared
// can hand out pointers to them.
const std::vector<DeclaredArg> none;
const std::vector<DeclaredArg> text{{"q", ArgType::Text}};
const std::vector<DeclaredArg> number{{"offset", ArgType::U32}};
const std::vector<DeclaredArg> text_and_number{{"q", ArgType::Text}, {"offset", ArgType::U32}};

// The answer has one member for each entry of the shape, which is what check_settlement counts and
// compares. Any type but Text is read as a U32, so a shape with a further type needs its own
// branch here.
nlohmann::json echoed(const Args& args, const std::vector<DeclaredArg>& shape) {
    auto value = nlohmann::json::object();
    for (const auto& arg : shape) {
        if (arg.type == ArgType::Text) value[arg.name] = args.text(arg.name);
        else value[arg.name] = args.u32(arg.name);
    }
    return value;
}

}  // namespace

std::vector<Command> fuzz_commands(MainQueue& main) {
    return {
        {"echo", text_and_number, TaskFn([](const Args& args) -> Result<nlohmann::json> {
             return echoed(args, text_and_number);
         })},
        {"refuse", none, TaskFn([](const Args&) -> Result<nlohmann::json> {
             return std::unexpected(fail(404, "No encontrado."));
         })},
        {"throw", text, TaskFn([](const Args& args) -> Result<nlohmann::json> {
             throw std::runtime_error(args.text("q"));
         })},
        {"now", number, DirectFn([](const Args& args, Reply reply) { reply(echoed(args, number)); })},
        {"later", text_and_number, DirectFn([&main](const Args& args, Reply reply) {
             // std::function needs a copyable target; the shared pointer gives it one whatever
             // Reply allows. The arguments are decoded now, into the closure, because the
             // reference to them need not outlive this call.
             auto held = std::make_shared<Reply>(std::move(reply));
             main.post([held, value = echoed(args, text_and_number)] { (*held)(value); });
         })},
        {"forget", none, DirectFn([](const Args&, Reply) {})},
        {"fling", text, DirectFn([](const Args& args, Reply) { throw std::runtime_error(args.text("q")); })},
    };
}

namespace {

// Repeats the names and shapes of fuzz_commands, so a command added there needs a row here, or its
// answers are taken for those of an unknown command. Returns null for a name that is not listed.
const std::vector<DeclaredArg>* declared(std::string_view name) {
    static const std::vector<std::pair<std::string_view, const std::vector<DeclaredArg>*>> table{
        {"echo", &text_and_number}, {"refuse", &none}, {"throw", &text},
        {"now", &number}, {"later", &text_and_number}, {"forget", &none}, {"fling", &text}};
    auto found = std::ranges::find(table, name, [](const auto& entry) { return entry.first; });
    return found == table.end() ? nullptr : found->second;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// Checks only claims it recognises in the wording: a refusal that names neither an unknown command
// nor a declared argument passes once it is not empty.
void check_rejection(const Rejection& rejection, std::string_view name, const nlohmann::json& args) {
    const auto& text = rejection.text;
    FUZZ_CHECK(!text.empty(), "an empty refusal");
    const auto* shape = declared(name);
    if (contains(text, "\" not found")) {
        FUZZ_CHECK(!shape, "a known command called unknown: " + text);
        return;
    }
    if (!shape) {
        // Refused before the name was looked up, for the message as a whole.
        FUZZ_CHECK(!contains(text, "argument \""), "an unknown command's argument refused: " + text);
        return;
    }
    for (const auto& arg : *shape) {
        // The whole phrase must match, such as argument "offset" of command "now", so a refusal
        // about one argument is not tested against another.
        if (!contains(text, "argument \"" + arg.name + "\" of command \"" + std::string(name) + "\"")) continue;
        const auto* value = json_member(args, arg.name);
        if (text.starts_with("missing ")) FUZZ_CHECK(!value, "a present argument called missing: " + text);
        if (text.starts_with("invalid ")) FUZZ_CHECK(value, "a missing argument called invalid: " + text);
        // The parser stores integers without a minus sign as unsigned, so -5 passes while 5 and
        // -5.5 do not. The comparison with zero also rules out -0, which is stored as a signed
        // zero.
        if (contains(text, "a negative number"))
            FUZZ_CHECK(value && value->is_number_integer() && !value->is_number_unsigned() &&
                           value->get<std::int64_t>() < 0,
                       "called a negative number: " + (value ? value->dump() : "nothing"));
    }
}

void check_settlement(const Settlement& settlement, std::string_view name, const nlohmann::json& args) {
    if (const auto* rejection = std::get_if<Rejection>(&settlement)) {
        check_rejection(*rejection, name, args);
    } else if (const auto* failure = std::get_if<Failure>(&settlement)) {
        FUZZ_CHECK(!failure->message.empty(), "a failure without a message");
    } else {
        const auto* shape = declared(name);
        // FUZZ_CHECK aborts when the shape is null, so the lines below may dereference it.
        FUZZ_CHECK(shape, "an unknown command answered");
        const auto& value = std::get<nlohmann::json>(settlement);
        // Equal sizes, with every declared name found below, leave no room for an extra member.
        // Surplus arguments in the call are not looked at.
        FUZZ_CHECK(value.is_object() && value.size() == shape->size(), "not the arguments: " + value.dump());
        for (const auto& arg : *shape) {
            const auto* sent = json_member(args, arg.name);
            FUZZ_CHECK(sent && value.contains(arg.name) && value[arg.name] == *sent,
                       "argument " + arg.name + " changed on its way: " + value.dump());
        }
    }
    check_answer_text(settlement_json(settlement));
}

void check_answer_text(const std::string& text) {
    auto answer = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(answer.is_object(), "an answer that is no JSON object: " + text);
    const auto* ok = json_member(answer, "ok");
    // With "ok" present and two members in all, finding "value" or "error" below accounts for the
    // whole object.
    FUZZ_CHECK(ok && ok->is_boolean() && answer.size() == 2, "an answer without its two members: " + text);
    if (ok->get<bool>()) {
        // Only presence is asked for, so a null value is a valid success.
        FUZZ_CHECK(answer.contains("value"), "a success without a value: " + text);
        return;
    }
    const auto* error = json_member(answer, "error");
    FUZZ_CHECK(error, "a refusal without an error: " + text);
    if (error->is_string()) return;
    // A parsed status of 0 or 404 is unsigned and passes; -1 or 4.5 does not.
    FUZZ_CHECK(error->is_object() && error->size() == 2 && error->contains("status") && (*error)["status"].is_number_unsigned() &&
                   error->contains("message") && (*error)["message"].is_string(),
               "an error that is neither a text nor a failure record: " + text);
}
