#include "main/commands.h"

#include "account/pairing.h"
#include "account/session.h"
#include "updates/updater.h"

namespace {

// A task command without arguments.
TaskFn task(std::function<Result<nlohmann::json>()> run) {
    return [run = std::move(run)](const Args&) { return run(); };
}

}  // namespace

std::vector<Command> command_table(Data& data, Facilities facilities) {
    return {
        {"pair_start", {}, task([&data, &opener = facilities.opener] { return pair_start(data, opener); })},
        {"pair_poll", {}, task([&data, &store = facilities.credentials] { return pair_poll(data, store); })},
        {"pair_cancel", {}, task([&data] { return pair_cancel(data); })},
        {"session", {}, task([&data] { return session(data); })},
        {"logout", {}, task([&data, &store = facilities.credentials]() -> Result<nlohmann::json> { return logout(data, store); })},
        {"updater_enabled", {}, DirectFn([updater = builtin_updater_config()](const Args&, Reply reply) {
             reply(nlohmann::json(updater_enabled(updater)));
         })},
        {"check_update", {}, task([&data, updater = builtin_updater_config()] { return check_update(data, updater); })},
        {"install_update", {{"version", ArgType::Text}},
         TaskFn([&data, &restart = facilities.restart, updater = builtin_updater_config()](const Args& args) {
             return install_update(data, updater, args.text("version"), restart);
         })},
    };
}
