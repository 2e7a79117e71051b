// What the bridge does with one message from the page, apart from the webview that carries it.
#pragma once

#include <nlohmann/json.hpp>

#include "shell/command.h"
#include "shell/dispatcher.h"
#include "shell/page_events.h"

// Deepest nesting of arrays and objects a message may have. Commands take flat arguments, so a
// real call stays far below it; a deeper one is refused before anything walks it recursively.
inline constexpr std::size_t max_message_nesting = 8;

// Main thread. `message` is the page's message as parsed, null when it was not JSON; `answer` is
// called exactly once, on the main thread.
void route_message(const nlohmann::json& message, Dispatcher& dispatcher, PageEvents& events, Send answer);
