/*
 * Runs the real minisign program to make a key pair and sign files, so tests get genuine
 * signatures. The constructor creates a temporary folder holding the keys, sign adds numbered
 * signature files to it, and the destructor deletes it all, so returned paths are good only while
 * the object lives. Both steps go through run, whose false result becomes an exception. The free
 * functions below carry raw bytes between files, strings and base64.
 */
#include "minisign_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace fs = std::filesystem;

// The first argument names the program and is looked up in PATH, so the list must not be empty.
bool MinisignTool::run(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty standard input, a program that asks a question reads end of file and does not
    // hang the test.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal has no exit code and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

MinisignTool::MinisignTool() {
    // mkdtemp writes the chosen name over the X characters, so it needs a buffer it may change.
    std::string pattern = (fs::temp_directory_path() / "tn-minisign-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("MinisignTool: no temporary folder");
    m_dir = pattern;
    m_public = m_dir / "minisign.pub";
    m_secret = m_dir / "minisign.key";
    // -W makes a key without a password, so signing later never stops at a prompt.
    if (!run({"minisign", "-G", "-W", "-p", m_public.string(), "-s", m_secret.string()}))
        throw std::runtime_error("MinisignTool: minisign -G failed");
}

MinisignTool::~MinisignTool() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

std::string MinisignTool::public_key_base64() const { return base64_of(read_bytes(m_public)); }

fs::path MinisignTool::sign(const fs::path& file, Form form, const std::string& trusted_comment) const {
    // Shared by all objects in the process, so signing the same file twice gives two separate
    // signature files.
    static int serial = 0;
    const fs::path signature = m_dir / ("signature-" + std::to_string(++serial) + ".minisig");
    std::vector<std::string> args{"minisign", "-S", "-s", m_secret.string(), "-m", file.string(), "-x", signature.string()};
    if (form == Form::Legacy) args.push_back("-l");
    if (!trusted_comment.empty()) args.insert(args.end(), {"-t", trusted_comment});
    if (!run(args)) throw std::runtime_error("MinisignTool: minisign -S failed");
    return signature;
}

std::string base64_of(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes. Three bytes give four characters: "Man" becomes "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts keep bytes from 0x80 up from turning negative and spoiling the higher bits.
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
    }
    // One byte left over gives two characters and two signs of padding, "M" to "TQ==". Two give
    // three and one, "Ma" to "TWE=".
    if (i + 1 == bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// A file that cannot be opened yields an empty string, not an error.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_bytes(const fs::path& path, std::string_view bytes) {
    // Existing content is replaced, and the temporary stream closes here, so the bytes are written
    // out before the function returns.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
