// Preloaded into a program under test: ends it at the page's first bridge message, reporting how long after the launch stamp that came.
#include <dlfcn.h>
#include <fcntl.h>
#include <jsc/jsc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using ToJson = char* (*)(JSCValue*, guint);

// Read once before anything can change the environment, and only in the program we were preloaded
// into: the web and network processes it starts must neither load the shim nor see the stamp.
const char* start_ns_text = nullptr;
const char* result_path = nullptr;

__attribute__((constructor)) void take_environment() {
    if (const char* s = std::getenv("TN_BENCH_START_NS")) start_ns_text = strdup(s);
    if (const char* r = std::getenv("TN_BENCH_RESULT")) result_path = strdup(r);
    unsetenv("LD_PRELOAD");
    unsetenv("TN_BENCH_START_NS");
    unsetenv("TN_BENCH_RESULT");
}

long long now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void report_and_end(long long at_ns) {
    long long start = std::strtoll(start_ns_text, nullptr, 10);
    char line[64];
    int length = std::snprintf(line, sizeof line, "%lld\n", at_ns - start);
    int fd = open(result_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t written = write(fd, line, static_cast<size_t>(length));
        close(fd);
        if (written == length) _exit(0);
    }
    _exit(97);
}

std::atomic<bool> seen{false};

}  // namespace

extern "C" __attribute__((visibility("default"))) char* jsc_value_to_json(JSCValue* value, guint indent) {
    long long at = now_ns();
    if (start_ns_text && result_path && !seen.exchange(true)) report_and_end(at);
    static ToJson real = reinterpret_cast<ToJson>(dlsym(RTLD_NEXT, "jsc_value_to_json"));
    return real(value, indent);
}
