// One line for the system's log, for programs that act with rights the member lacks.
#pragma once

#include <string_view>

namespace platform {

// To the system log (authorisation facility) and to standard error.
void log_notice(std::string_view program, std::string_view line);

}  // namespace platform
