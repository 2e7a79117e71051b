// Fuzzes the argument decoder through the dispatcher: the input is a command name, a newline and
// the call's arguments as JSON. Every call is answered exactly once, and truthfully.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "shell/dispatcher.h"
#include "shell_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(bytes), size);
    auto newline = input.find('\n');
    if (newline == std::string_view::npos) return 0;
    std::string name(input.substr(0, newline));
    // The page's arguments always arrive as JSON text; other bytes never reach the decoder.
    auto args = nlohmann::json::parse(input.substr(newline + 1), nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) return 0;

    MainQueue main;
    int answers = 0;
    {
        Dispatcher dispatcher(fuzz_commands(main), [&main](auto function) { main.post(std::move(function)); });
        dispatcher.dispatch(name, args, [&](const Settlement& settlement) {
            ++answers;
            check_settlement(settlement, name, args);
        });
    }
    // The dispatcher is gone and its workers have ended: whatever they handed back runs now.
    main.drain();
    FUZZ_CHECK(answers == 1, "a call answered " + std::to_string(answers) + " times");
    return 0;
}
