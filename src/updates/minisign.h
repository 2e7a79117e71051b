// minisign public keys and signatures: decoding their base64 texts and checking a package.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace minisign {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
    KeyId key_id;
    std::array<unsigned char, 32> key;
};

struct Signature {
    bool prehashed;  // "ED": over the BLAKE2b-512 digest; "Ed": over the bytes themselves
    KeyId key_id;
    std::array<unsigned char, 64> signature;
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature;  // over signature then trusted comment
};

// From the base64 text of a key file: an untrusted comment line, then the key line.
std::optional<PublicKey> decode_public_key(std::string_view base64_text);

// From the base64 text of a signature file: untrusted comment, signature line,
// "trusted comment: " line, global signature line.
std::optional<Signature> decode_signature(std::string_view base64_text);

// What a trusted comment's "version:" part names, leading "v" characters dropped; none without one.
std::optional<std::string_view> named_version(std::string_view comment);

enum class Refusal {
    BadKey,            // the key text can't be read
    BadSignature,      // the signature text can't be read
    OtherKey,          // made with a key of another id
    Forged,            // the signature does not hold for these bytes
    CommentForged,     // the global signature does not hold for the trusted comment
    OtherVersion,      // the trusted comment names another version
    Unreadable,        // the package file could not be read
};

// Checks package against the key, and the trusted comment's "version:" part, if any, against
// the release's version.
std::expected<void, Refusal> verify(std::string_view public_key_base64, std::string_view signature_base64,
                                    std::string_view package, std::string_view release_version);

// The same check over a package in a file, read in blocks for a pre-hashed signature.
std::expected<void, Refusal> verify_file(std::string_view public_key_base64, std::string_view signature_base64,
                                         const platform::UniqueFd& package, std::string_view release_version);

}  // namespace minisign
