// Events: how native code reaches the page's listeners, from any thread.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace platform {

class Events {
public:
    virtual ~Events() = default;
    // Delivers the payload to every listener of the event on the page; safe from any thread.
    virtual void emit(std::string_view name, const nlohmann::json& payload) = 0;
};

}  // namespace platform
