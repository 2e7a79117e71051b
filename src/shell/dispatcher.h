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

    // Sees every failure a command answers with, by the command's name, on the main thread.
    using OnFailure = std::function<void(std::string_view command, const Failure& failure)>;

    Dispatcher(std::vector<Command> commands, ToMain to_main, OnFailure on_failure = {});

    // Called on the main thread; `send` is called exactly once, also on the main thread.
    void dispatch(std::string_view name, const nlohmann::json& args, Send send);

private:
    std::vector<Command> m_commands;
    ToMain m_to_main;
    OnFailure m_on_failure;
    Workers m_workers;
};
