// What the native benchmarks share: their command line and the median of their rounds.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include <sys/resource.h>

namespace bench {

// --quick, --verbose, --rounds R and one amount of the benchmark's own (calls, bytes, MiB).
struct Options {
    std::uint64_t amount;
    int rounds;
    bool verbose = false;
};

struct Usage {
    std::string_view program;      // "tn-bench-api"
    std::string_view amount_flag;  // "--calls"
    std::string_view amount_name;  // "N"
    std::uint64_t quick_amount;    // what --quick sets, with one round
};

// Reads the options in order, so one given after --quick overrides what it set; a number below 1
// counts as 1. Anything else prints the usage and exits with status 2.
inline Options parse_options(int argc, char** argv, const Usage& usage, Options options) {
    auto positive = [](const char* text) { return static_cast<std::uint64_t>(std::max(1LL, std::atoll(text))); };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--quick") {
            options.amount = usage.quick_amount;
            options.rounds = 1;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == usage.amount_flag && i + 1 < argc) {
            options.amount = positive(argv[++i]);
        } else if (arg == "--rounds" && i + 1 < argc) {
            options.rounds = static_cast<int>(std::min<std::uint64_t>(positive(argv[++i]), INT_MAX));
        } else {
            std::cerr << "usage: " << usage.program << " [--quick] [" << usage.amount_flag << " " << usage.amount_name
                      << "] [--rounds R] [--verbose]\n";
            std::exit(2);
        }
    }
    return options;
}

inline double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }
// User and system time together, in seconds.
inline double cpu_of(const rusage& usage) { return seconds(usage.ru_utime) + seconds(usage.ru_stime); }

// The middle value, or the mean of the two middle ones.
inline double median(std::vector<double> values) {
    std::ranges::sort(values);
    const auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace bench
