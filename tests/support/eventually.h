// eventually: the one wait for state a test is not told about, polled until it holds or time is up.
#pragma once

#include <chrono>
#include <thread>

namespace tn::test {

// True as soon as `holds()` is; once `limit` has passed, the last reading decides.
template <class Condition>
bool eventually(Condition&& holds, std::chrono::milliseconds limit,
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(step))
        if (holds()) return true;
    return holds();
}

}  // namespace tn::test
