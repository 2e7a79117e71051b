#include "main/commands.h"

std::vector<Command> command_table(Data&, platform::Events&) {
    return {};
}
