/*
 * Decodes the page's JSON arguments into typed values and carries a command's outcome back as JSON
 * text. On the way in, decode_args passes each declared member to decode and gathers the results
 * in an Args, whose typed readers share one checked lookup. On the way out, a Reply turns the
 * outcome into a Settlement for its Send, and settlement_json writes a Settlement as text.
 */
#include "shell/command.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// Used for error texts only. The library calls every number "number", so 2.5 and -3 get words that
// say why they were refused.
std::string_view json_type_name(const nlohmann::json& value) {
    if (value.is_number_float()) return "a number with a fraction";
    // Only a signed value can be negative: an unsigned one above the signed range would wrap.
    if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0)
        return "a negative number";
    return value.type_name();
}

std::expected<Args::Value, std::string> decode(ArgType type, const nlohmann::json& value) {
    switch (type) {
    case ArgType::Text:
        if (value.is_string()) return value.get<std::string>();
        return std::unexpected("expected a string, found " + std::string(json_type_name(value)));
    case ArgType::U32: {
        // The sign is tested before the unsigned read, where -1 would wrap to a huge value.
        // 4294967295 passes, 4294967296 is refused with its digits in the text, and 1.0 is refused
        // because it is stored as a float.
        bool negative = value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
        if (value.is_number_integer() && !negative) {
            auto n = value.get<std::uint64_t>();
            if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
            return std::unexpected("expected an unsigned 32-bit integer, found " + value.dump());
        }
        return std::unexpected("expected an unsigned 32-bit integer, found " + std::string(json_type_name(value)));
    }
    case ArgType::Bool:
        if (value.is_boolean()) return value.get<bool>();
        return std::unexpected("expected a boolean, found " + std::string(json_type_name(value)));
    case ArgType::List:
        // The array is copied, so the Args can outlive the message, as it must when a task runs on
        // a worker.
        if (value.is_array()) return Args::Value(std::in_place_type<nlohmann::json>, value);
        return std::unexpected("expected an array, found " + std::string(json_type_name(value)));
    }
    return std::unexpected("unknown argument type");
}

}  // namespace

// T has to be exactly one of the types in Args::Value. The reference points into m_values and
// lasts no longer than this Args.
template <typename T>
const T& Args::get(std::string_view name, const char* type) const {
    auto found = m_values.find(name);
    if (found == m_values.end() || !std::holds_alternative<T>(found->second)) {
        // A command reading what it did not declare is a fault of the command table, not of the
        // call: stop in every build instead of reading what is not there.
        std::fprintf(stderr, "a command read argument \"%.*s\" as %s, which it did not declare\n",
                     static_cast<int>(name.size()), name.data(), type);
        std::abort();
    }
    return std::get<T>(found->second);
}

const std::string& Args::text(std::string_view name) const { return get<std::string>(name, "text"); }

std::uint32_t Args::u32(std::string_view name) const { return get<std::uint32_t>(name, "u32"); }

bool Args::flag(std::string_view name) const { return get<bool>(name, "boolean"); }

const nlohmann::json& Args::list(std::string_view name) const { return get<nlohmann::json>(name, "list"); }

// Stops at the first bad argument in declared order. Undeclared members are ignored, and a command
// that declares none accepts any args. A member set to null counts as present and fails in decode.
std::expected<Args, std::string> decode_args(const Command& command, const nlohmann::json& args) {
    std::map<std::string, Args::Value, std::less<>> values;
    for (const auto& declared : command.args) {
        auto where = "argument \"" + declared.name + "\" of command \"" + command.name + "\": ";
        if (!args.is_object() || !args.contains(declared.name)) return std::unexpected("missing " + where + "required");
        auto value = decode(declared.type, args.at(declared.name));
        if (!value) return std::unexpected("invalid " + where + value.error());
        values.emplace(declared.name, std::move(*value));
    }
    return Args(std::move(values));
}

std::string settlement_json(const Settlement& settlement) {
    // Replacement keeps a stray invalid UTF-8 byte in a message from losing the whole answer.
    constexpr auto replace = nlohmann::json::error_handler_t::replace;
    // The value is written where it stands, not copied into a wrapping object first.
    if (const auto* value = std::get_if<nlohmann::json>(&settlement))
        return R"({"ok":true,"value":)" + value->dump(-1, ' ', false, replace) + '}';
    // A Rejection becomes a bare JSON string, a Failure whatever failure_record builds.
    nlohmann::json error = std::holds_alternative<Failure>(settlement)
        ? failure_record(std::get<Failure>(settlement))
        : nlohmann::json(std::get<Rejection>(settlement).text);
    return nlohmann::json{{"ok", false}, {"error", std::move(error)}}.dump(-1, ' ', false, replace);
}

// A Reply that has answered or been moved from holds an empty m_send and stays silent here.
Reply::~Reply() {
    if (m_send) m_send(Rejection{"the command ended without an answer"});
}

void Reply::operator()(Result<nlohmann::json> outcome) {
    if (!m_send) return;
    // Emptied before the call, so if send throws, the destructor does not answer a second time.
    auto send = std::exchange(m_send, nullptr);
    if (outcome) send(Settlement(std::move(*outcome)));
    else send(Settlement(std::move(outcome).error()));
}
