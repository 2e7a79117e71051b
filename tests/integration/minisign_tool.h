// MinisignTool: a key pair made by the real minisign for one test process, and signatures by it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class MinisignTool {
public:
    MinisignTool();   // a fresh key pair without a password; throws when minisign fails
    ~MinisignTool();
    MinisignTool(const MinisignTool&) = delete;
    MinisignTool& operator=(const MinisignTool&) = delete;

    // The base64 text of the public key file, as the build setting holds it.
    std::string public_key_base64() const;
    const std::filesystem::path& public_key_file() const { return m_public; }

    enum class Form { Prehashed, Legacy };  // "ED" over the BLAKE2b digest, or "Ed" over the bytes
    // Signs the file; returns the path of the signature file. An empty trusted comment leaves
    // minisign's own.
    std::filesystem::path sign(const std::filesystem::path& file, Form form = Form::Prehashed,
                               const std::string& trusted_comment = "") const;

    // Runs a program without a shell, its output discarded; true when it exits with 0.
    static bool run(const std::vector<std::string>& args);

private:
    std::filesystem::path m_dir, m_public, m_secret;
};

std::string base64_of(std::string_view bytes);
std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::string_view bytes);
