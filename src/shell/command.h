// A native command as the page sees it: its name, declared arguments, where it runs, and its reply.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "failure/failure.h"

enum class ArgType { Text, U32, Bool, List };

struct DeclaredArg {
    std::string name;
    ArgType type;
};

// Arguments already decoded into their declared types. Asking for a name the command did not
// declare, or as another type, ends the program.
class Args {
public:
    using Value = std::variant<std::string, std::uint32_t, bool, nlohmann::json>;
    explicit Args(std::map<std::string, Value, std::less<>> values = {}) : m_values(std::move(values)) {}
    const std::string& text(std::string_view name) const;
    std::uint32_t u32(std::string_view name) const;
    bool flag(std::string_view name) const;
    // A JSON array, as given; its members are the command's to check.
    const nlohmann::json& list(std::string_view name) const;

private:
    template <typename T>
    const T& get(std::string_view name, const char* type) const;

    std::map<std::string, Value, std::less<>> m_values;
};

// The shell's own refusal of a call: a plain text, not a failure record.
struct Rejection {
    std::string text;
    bool operator==(const Rejection&) const = default;
};

// How the page's promise settles.
using Settlement = std::variant<nlohmann::json, Failure, Rejection>;
using Send = std::function<void(const Settlement&)>;

// The answer the bridge script unwraps: {"ok":true,"value":…} or {"ok":false,"error":…}.
std::string settlement_json(const Settlement& settlement);

// Answers one call exactly once. Dropping it unanswered rejects the call, so the page never waits
// on a command that forgot to answer.
class Reply {
public:
    explicit Reply(Send send) : m_send(std::move(send)) {}
    Reply(Reply&& other) noexcept : m_send(std::exchange(other.m_send, nullptr)) {}
    Reply& operator=(Reply&&) = delete;
    ~Reply();

    void operator()(Result<nlohmann::json> outcome);

private:
    Send m_send;
};

// Runs on a worker thread; blocking there is fine.
using TaskFn = std::function<Result<nlohmann::json>(const Args&)>;
// Runs on the main thread and must not block it; it may answer later through the reply.
using DirectFn = std::function<void(const Args&, Reply)>;

struct Command {
    std::string name;
    std::vector<DeclaredArg> args;
    std::variant<TaskFn, DirectFn> run;
};

// Decodes the declared arguments by member name; the text names the argument and the command.
std::expected<Args, std::string> decode_args(const Command& command, const nlohmann::json& args);
