#include "main/commands.h"

#include "account/pairing.h"
#include "account/session.h"
#include "downloads/download.h"

namespace {

// A task command without arguments.
TaskFn task(std::function<Result<nlohmann::json>()> run) {
    return [run = std::move(run)](const Args&) { return run(); };
}

}  // namespace

std::vector<Command> command_table(Data& data, Facilities f) {
    return {
        {"pair_start", {}, task([&data, &opener = f.opener] { return pair_start(data, opener); })},
        {"pair_poll", {}, task([&data, &store = f.credentials] { return pair_poll(data, store); })},
        {"pair_cancel", {}, task([&data] { return pair_cancel(data); })},
        {"session", {}, task([&data] { return session(data); })},
        {"download",
         {{"id", ArgType::Text}, {"name", ArgType::Text}, {"job", ArgType::Text}},
         TaskFn([&data, &events = f.events](const Args& a) -> Result<nlohmann::json> {
             return download(data, events, {a.text("id"), a.text("name"), a.text("job")});
         })},
        {"logout", {}, task([&data, &store = f.credentials]() -> Result<nlohmann::json> { return logout(data, store); })},
    };
}
