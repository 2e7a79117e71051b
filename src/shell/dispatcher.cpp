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
        return std::unexpected(fail(0, "No se pudo completar la operación.").because(thrown_cause()));
    }
}

}  // namespace

Dispatcher::Dispatcher(std::vector<Command> commands, ToMain to_main, OnFailure on_failure)
    : m_commands(std::move(commands)), m_to_main(std::move(to_main)), m_on_failure(std::move(on_failure)) {}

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
    if (m_on_failure) {
        // The hook goes along by value: an answer may arrive from the main loop's queue late.
        send = [hook = m_on_failure, name = command->name, send = std::move(send)](const Settlement& settlement) {
            if (const auto* failure = std::get_if<Failure>(&settlement)) hook(name, *failure);
            send(settlement);
        };
    }
    if (auto* direct = std::get_if<DirectFn>(&command->run)) {
        // A direct command that throws has dropped its reply on the way out, which answered the call.
        try {
            (*direct)(*decoded, Reply(std::move(send)));
        } catch (...) {
            if (m_on_failure) m_on_failure(command->name, fail(0, "").because(thrown_cause()));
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
