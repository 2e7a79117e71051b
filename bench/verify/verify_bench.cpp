// The signature check of a pre-hashed package against `minisign -V` on the same files, side by
// side: both run as a process that reads the package and the signature and checks them.
//
//   tn-bench-verify [--quick] [--mib N] [--rounds R] [--verbose]
//   tn-bench-verify --check PUBLIC_KEY_FILE SIGNATURE_FILE PACKAGE   (the process measured)
//
// Prints "verify  <n> MiB  ours <ms> ms  minisign <ms> ms  ratio <r>" (medians over the rounds)
// and the check alone on bytes already in memory; the budget is a ratio of at most 1.0.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "minisign_tool.h"
#include "updates/minisign.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The whole file in one piece, as the updater holds a package.
std::string slurp(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) std::exit(3);
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::exit(3);
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    return bytes;
}

// The package mapped rather than copied: the updater checks bytes already in memory, so the
// measured process should spend no more on getting them there than minisign's own reads do.
int check(const char* key_file, const char* signature_file, const char* package) {
    const std::string key = base64_of(slurp(key_file));
    const std::string signature = base64_of(slurp(signature_file));
    int fd = open(package, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) return 3;
    const auto size = static_cast<std::size_t>(info.st_size);
    void* bytes = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : nullptr;
    if (size && bytes == MAP_FAILED) return 3;
    const bool verified = minisign::verify(key, signature, {static_cast<const char*>(bytes), size}, "0.4.0").has_value();
    if (size) munmap(bytes, size);
    close(fd);
    return verified ? 0 : 1;
}

// Wall time of one run in milliseconds; exits when the program fails, since then nothing was
// measured.
double timed(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::exit(4);
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << args[0] << " refused the signature\n";
        std::exit(5);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "--check") return check(argv[2], argv[3], argv[4]);
    const bench::Options options =
        bench::parse_options(argc, argv, {"tn-bench-verify", "--mib", "N", 1}, {.amount = 100, .rounds = 7});
    const auto mib = static_cast<std::size_t>(options.amount);

    std::string pattern = (fs::temp_directory_path() / "tn-bench-verify-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path dir = pattern;
    const fs::path package_file = dir / "package.tar.gz";
    std::string package(mib << 20, '\0');
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= package.size(); i += 8) {
        const std::uint64_t value = random();
        std::copy_n(reinterpret_cast<const char*>(&value), 8, package.data() + i);
    }
    write_bytes(package_file, package);

    MinisignTool key;
    const fs::path signature = key.sign(package_file, MinisignTool::Form::Prehashed, "version:0.4.0");
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> ours{self, "--check", key.public_key_file().string(), signature.string(),
                                        package_file.string()};
    const std::vector<std::string> theirs{"minisign", "-V", "-q", "-p", key.public_key_file().string(), "-x",
                                          signature.string(), "-m", package_file.string()};
    const std::string key_text = key.public_key_base64();
    const std::string signature_text = base64_of(read_bytes(signature));

    timed(ours);  // warm the page cache and the loader for both
    timed(theirs);
    std::vector<double> our_times, their_times, check_times;
    for (int round = 0; round < options.rounds; ++round) {
        // Alternate which goes first, so neither always meets a warmer machine.
        if (round % 2 == 0) {
            our_times.push_back(timed(ours));
            their_times.push_back(timed(theirs));
        } else {
            their_times.push_back(timed(theirs));
            our_times.push_back(timed(ours));
        }
        const auto start = Clock::now();
        if (!minisign::verify(key_text, signature_text, package, "0.4.0")) return 5;
        check_times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (options.verbose)
            std::printf("round %d: ours %.1f ms, minisign %.1f ms, check in memory %.1f ms\n", round + 1,
                        our_times.back(), their_times.back(), check_times.back());
    }
    fs::remove_all(dir);

    const double our = bench::median(our_times), their = bench::median(their_times),
                 in_memory = bench::median(check_times);
    std::printf("verify  %zu MiB  ours %.1f ms  minisign %.1f ms  ratio %.2f\n", mib, our, their, our / their);
    std::printf("verify  %zu MiB  check on the bytes in memory %.1f ms  ratio %.2f\n", mib, in_memory,
                in_memory / their);
    return 0;
}
