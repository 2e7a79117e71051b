// The shell's surroundings for the fuzz targets: a main loop run by hand, a table of commands of
// every kind, and the checks every answer must pass.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command.h"

// Stands in for the main loop: functions posted from any thread run when the fuzz thread drains it.
class MainQueue {
public:
    void post(std::function<void()> function);
    // Runs posted functions, also those they post, until none is left.
    void drain();

private:
    std::mutex m_lock;
    std::deque<std::function<void()>> m_queue;
};

// Every command kind the dispatcher knows: tasks that answer, fail or throw, direct commands that
// answer at once, later, never or throw. Each command that succeeds answers with its decoded arguments.
std::vector<Command> fuzz_commands(MainQueue& main);

// Whether the name is in fuzz_commands' table.
bool is_fuzz_command(std::string_view name);

// The refusal of a call names what was wrong truthfully: an unknown command, a missing argument
// that is missing, an invalid one that is present, a negative number that is negative. `args` is
// what the call carried.
void check_rejection(const Rejection& rejection, std::string_view name, const nlohmann::json& args);

// A success holds exactly the declared arguments as the page sent them; a failure has a message.
void check_settlement(const Settlement& settlement, std::string_view name, const nlohmann::json& args);

// The text the bridge script unwraps: {"ok":true,"value":…} or {"ok":false,"error":…}, the error
// a plain text or a record of exactly "status" and "message".
void check_answer_text(const std::string& text);
