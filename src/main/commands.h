// The command table: every native command the page can call, by name.
#pragma once

#include <vector>

#include "platform/events.h"
#include "shell/command.h"
#include "state/data.h"

std::vector<Command> command_table(Data& data, platform::Events& events);
