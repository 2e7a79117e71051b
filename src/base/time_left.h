// time_left: what remains of a time limit, for waits that take milliseconds.
#pragma once

#include <algorithm>
#include <chrono>

// Rounded up, so a wait of that long never wakes before the end; zero once it has passed.
inline std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point end) {
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()),
                    std::chrono::milliseconds::zero());
}
