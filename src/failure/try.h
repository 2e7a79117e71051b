// TRY: propagate the Failure of a std::expected in one line.
#pragma once

#include <expected>
#include <utility>

// A GCC/Clang statement expression; __extension__ keeps -Wpedantic quiet about it.
#define TRY(expr)                                                         \
    __extension__({                                                       \
        auto&& result_ = (expr);                                          \
        if (!result_) return std::unexpected(std::move(result_).error()); \
        std::move(result_).value();                                       \
    })
