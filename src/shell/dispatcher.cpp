#include "shell/dispatcher.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// What a task answers when it ended by throwing: the page still gets its one answer, and the
// worker thread, with the program, goes on.
Result<nlohmann::json> run_task(const TaskFn& task, const Args& args) {
    try {
        return task(args);
    } catch (...) {
        return std::unexpected(fail(0, "No se pudo completar la operación."));
    }
}

}  // namespace

Dispatcher::Dispatcher(std::vector<Command> commands, ToMain to_main)
    : m_commands(std::move(commands)), m_to_main(std::move(to_main)) {}

void Dispatcher::dispatch(std::string_view name, const nlohmann::json& args, Send send) {
    auto command = std::ranges::find(m_commands, name, &Command::name);
    if (command == m_commands.end()) {
        send(Rejection{"command \"" + std::string(name) + "\" not found"});
        return;
    }
    auto decoded = decode_args(*command, args);
    if (!decoded) {
        send(Rejection{std::move(decoded).error()});
        return;
    }
    if (auto* direct = std::get_if<DirectFn>(&command->run)) {
        // A direct command that throws has dropped its reply on the way out, which answered the call.
        try {
            (*direct)(*decoded, Reply(std::move(send)));
        } catch (...) {
        }
        return;
    }
    // The table outlives the workers, which the dispatcher joins first.
    const TaskFn& task = std::get<TaskFn>(command->run);
    m_workers.run([&task, args = std::move(*decoded), send = std::move(send), this]() mutable {
        auto outcome = std::make_shared<Result<nlohmann::json>>(run_task(task, args));
        m_to_main([outcome, send = std::move(send)] {
            Reply reply(send);
            reply(std::move(*outcome));
        });
    });
}
