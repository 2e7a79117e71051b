// Only in the tests' build of the swap helper: a pause just before the exchange. With
// TN_SWAP_PAUSE naming a FIFO, the helper writes the new tree's folder name into it, then waits
// until the test writes a line back.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

inline void test_pause(std::string_view fresh_name) {
    const char* fifo = std::getenv("TN_SWAP_PAUSE");
    if (fifo == nullptr) return;
    std::ofstream(fifo) << fresh_name << '\n';
    std::ifstream back(fifo);
    std::string line;
    std::getline(back, line);
}
