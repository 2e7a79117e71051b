// Runs a program with TN_BENCH_START_NS set to the monotonic clock just before exec, the zero of its start-up time.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    int first = 1;
    // The preload is handed over here rather than through our own environment, or it would load
    // into this launcher and not into the program.
    if (argc > 3 && std::string_view(argv[1]) == "--preload") {
        setenv("LD_PRELOAD", argv[2], 1);
        first = 3;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: %s [--preload LIBRARY] PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    auto ns = static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    setenv("TN_BENCH_START_NS", std::to_string(ns).c_str(), 1);
    execv(argv[first], argv + first);
    std::perror(argv[first]);
    return 127;
}
