// Fuzzes the bridge's routing of the page's messages: the input is the message's JSON text. Every
// message is answered exactly once, an event wait by the next event, and every answer is one the
// bridge script can unwrap.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "base/json_member.h"
#include "shell/bridge_message.h"
#include "shell_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(bytes), size);
    // The webview hands over the page's message as JSON text; other bytes never reach the bridge.
    auto message = nlohmann::json::parse(input, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) return 0;

    const auto* kind = json_member(message, "kind");
    const auto* name = json_member(message, "name");
    const auto* args = json_member(message, "args");
    static const nlohmann::json no_args = nlohmann::json::object();
    const bool invoke = kind && *kind == "invoke" && name && name->is_string();

    MainQueue main;
    PageEvents events([&main](auto function) { main.post(std::move(function)); });
    int answers = 0;
    {
        Dispatcher dispatcher(fuzz_commands(main), [&main](auto function) { main.post(std::move(function)); });
        route_message(message, dispatcher, events, [&](const Settlement& settlement) {
            ++answers;
            if (invoke)
                check_settlement(settlement, name->get_ref<const std::string&>(), args ? *args : no_args);
            else
                check_answer_text(settlement_json(settlement));
        });
    }
    main.drain();
    // A waiting event call is answered by the next event; any other message has been answered by now.
    events.emit("probe", nlohmann::json::object());
    main.drain();
    FUZZ_CHECK(answers == 1, "a message answered " + std::to_string(answers) + " times: " + std::string(input.substr(0, 200)));
    return 0;
}
