// Failure: the one error value every command returns, and its record for the page.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json_fwd.hpp>

struct Failure {
    std::uint16_t status = 0;
    std::string message;
    // What went wrong underneath (the step, the library's or the system's error), for the failure
    // log only: the page never sees it, so it may be plain English for a developer.
    std::string cause{};

    // The same failure with `what` as its cause; an inner cause already there stays behind it.
    Failure because(std::string_view what) &&;

    // Two failures are alike when the member would see the same: the cause is only a diagnosis.
    bool operator==(const Failure& other) const { return status == other.status && message == other.message; }
};

template <typename T>
using Result = std::expected<T, Failure>;

Failure fail(std::uint16_t status, std::string_view message);

// The failure of a request that got no HTTP answer at all.
Failure net();

// "step: the system's text (errno N)", a cause for a failed system call.
std::string cause_of(std::string_view step, const std::error_code& error);

// "threw: what()" for the exception being handled; only inside a catch block.
std::string thrown_cause();

// Exactly the members "status" and "message".
nlohmann::json failure_record(const Failure& failure);
