#include "platform/linux/toolkit_language.h"

#include <string_view>

#include <glib.h>

extern char** environ;

namespace platform {
namespace {

constexpr std::string_view name = "LANGUAGE=";
// Added in front of whatever the member's desktop asks for, so it is the first element.
constexpr std::string_view ours = "es";

}  // namespace

void prefer_spanish_messages() {
    const char* languages = g_getenv("LANGUAGE");
    std::string value(ours);
    if (languages != nullptr && *languages != '\0') value += std::string(":") + languages;
    g_setenv("LANGUAGE", value.c_str(), TRUE);
}

std::vector<std::string> child_environment() {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        if (!text.starts_with(name)) {
            out.emplace_back(text);
            continue;
        }
        std::string_view value = text.substr(name.size());
        // Alone, it stands for no LANGUAGE at all; in front, it goes with its separator.
        if (value == ours) continue;
        if (value.starts_with(ours) && value.substr(ours.size()).starts_with(':')) value.remove_prefix(ours.size() + 1);
        out.push_back(std::string(name) + std::string(value));
    }
    return out;
}

std::vector<char*> entry_pointers(const std::vector<std::string>& entries) {
    std::vector<char*> out;
    for (const auto& entry : entries) out.push_back(const_cast<char*>(entry.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace platform
