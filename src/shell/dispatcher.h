// Dispatcher: finds a page call's command by exact name, decodes its arguments and runs it.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command.h"
#include "shell/workers.h"

class Dispatcher {
public:
    // Hands a function to the main thread's loop.
    using ToMain = std::function<void(std::function<void()>)>;

    Dispatcher(std::vector<Command> commands, ToMain to_main);

    // Called on the main thread; `send` is called exactly once, also on the main thread.
    void dispatch(std::string_view name, const nlohmann::json& args, Send send);

private:
    std::vector<Command> m_commands;
    ToMain m_to_main;
    Workers m_workers;
};
