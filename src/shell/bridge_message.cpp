#include "shell/bridge_message.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// A member of the page's message, or null when the message has no such member.
const nlohmann::json* member(const nlohmann::json& call, std::string_view name) {
    if (!call.is_object()) return nullptr;
    auto found = call.find(name);
    return found == call.end() ? nullptr : &*found;
}

bool is_text(const nlohmann::json* value, std::string_view text) {
    return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

// Walks with a stack of its own, so that the depth it measures cannot exhaust the thread's.
bool nested_deeper_than(const nlohmann::json& value, std::size_t limit) {
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        if (depth > limit) return true;
        for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
    }
    return false;
}

}  // namespace

void route_message(const nlohmann::json& message, Dispatcher& dispatcher, PageEvents& events, Send answer) {
    if (nested_deeper_than(message, max_message_nesting)) {
        answer(Rejection{"bridge message nested too deeply"});
        return;
    }
    const auto* kind = member(message, "kind");
    const auto* name = member(message, "name");
    if (is_text(kind, "events")) {
        events.wait([answer = std::move(answer)](const nlohmann::json& batch) { answer(Settlement(batch)); });
    } else if (is_text(kind, "invoke") && name && name->is_string()) {
        static const nlohmann::json no_args = nlohmann::json::object();
        const auto* args = member(message, "args");
        // Handed on by reference: the page's arguments are never copied.
        dispatcher.dispatch(name->get_ref<const std::string&>(), args ? *args : no_args, std::move(answer));
    } else {
        answer(Rejection{"malformed bridge message"});
    }
}
