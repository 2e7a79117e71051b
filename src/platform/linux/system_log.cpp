#include "platform/system_log.h"

#include <syslog.h>

#include <cstdio>
#include <string>

namespace platform {

void log_notice(std::string_view program, std::string_view line) {
    std::string text(line), name(program);
    ::openlog(name.c_str(), LOG_PID, LOG_AUTHPRIV);
    ::syslog(LOG_NOTICE, "%s", text.c_str());
    ::closelog();
    std::fprintf(stderr, "%s: %s\n", name.c_str(), text.c_str());
}

}  // namespace platform
