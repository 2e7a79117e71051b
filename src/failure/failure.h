// Failure: the one error value every command returns, and its record for the page.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

struct Failure {
    std::uint16_t status = 0;
    std::string message;

    bool operator==(const Failure&) const = default;
};

template <typename T>
using Result = std::expected<T, Failure>;

Failure fail(std::uint16_t status, std::string_view message);

// The failure of a request that got no HTTP answer at all.
Failure net();

// Exactly the members "status" and "message".
nlohmann::json failure_record(const Failure& failure);
