#include "shell/dispatcher.h"

#include <algorithm>
#include <memory>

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
        (*direct)(*decoded, Reply(std::move(send)));
        return;
    }
    auto task = std::get<TaskFn>(command->run);
    m_workers.run([task = std::move(task), args = std::move(*decoded), send = std::move(send), this]() mutable {
        auto outcome = std::make_shared<Result<nlohmann::json>>(task(args));
        m_to_main([outcome, send = std::move(send)] {
            Reply reply(send);
            reply(std::move(*outcome));
        });
    });
}
