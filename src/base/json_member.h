// Reading members of a service answer that may not be an object at all.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The member of that name, or null when the value is no object or lacks it.
inline const nlohmann::json* json_member(const nlohmann::json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(name);
    return found == value.end() ? nullptr : &*found;
}

// The member when it is a JSON string.
inline const std::string* string_member(const nlohmann::json& value, std::string_view name) {
    const auto* member = json_member(value, name);
    return member && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

// Whether the member is the JSON value true: missing, false or of another type are not.
inline bool is_true_member(const nlohmann::json& value, std::string_view name) {
    const auto* member = json_member(value, name);
    return member && member->is_boolean() && member->get<bool>();
}
