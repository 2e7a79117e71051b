// How gtest shows a Failure and a Result in its messages.
#pragma once

#include <ostream>
#include <type_traits>

#include <gtest/gtest.h>

#include "failure/failure.h"

inline void PrintTo(const Failure& failure, std::ostream* out) {
    *out << "Failure{" << failure.status << ", \"" << failure.message << "\"}";
}

template <typename T>
void PrintTo(const std::expected<T, Failure>& result, std::ostream* out) {
    if (!result) return PrintTo(result.error(), out);
    if constexpr (std::is_void_v<T>) *out << "ok";
    else *out << testing::PrintToString(*result);
}
