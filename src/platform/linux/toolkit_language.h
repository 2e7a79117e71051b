// The toolkit's own words in Spanish for this process only: the programs it starts, a browser,
// the file manager or the next version of itself, keep the member's own languages.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Puts Spanish first in LANGUAGE, which gettext reads for the toolkit's messages. Only while
// the process has a single thread: the environment is not safe to change beside readers.
void prefer_spanish_messages();

// The environment as "NAME=value" entries, with LANGUAGE as it was before that preference.
std::vector<std::string> child_environment();

// Pointers into `entries` ending in a null, as spawn and exec take them.
std::vector<char*> entry_pointers(const std::vector<std::string>& entries);

}  // namespace platform
