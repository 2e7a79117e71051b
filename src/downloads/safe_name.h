// safe_name: turns the service's display name of a file into one safe file-name component.
#pragma once

#include <string>
#include <string_view>

// Never fails and never yields "", "." or "..": separators, control and forbidden characters
// become "_", blanks and dots at the ends go, the name is cut to 220 bytes, and a reserved
// device name gets the prefix "archivo_". At most 140 characters of the input are read.
std::string safe_name(std::string_view name);
