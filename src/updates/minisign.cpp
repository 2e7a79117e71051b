/*
 * Decodes minisign key and signature files, which arrive wrapped in a further layer of base64, and
 * checks a package against them. Both checks take the same path: decode_pair reads the two texts
 * and compares key ids, the package is checked against its signature, and check_comment comes
 * last. The order matters, since the version in the trusted comment means something only once the
 * signature it is bound to holds. The first step that fails ends the check with its Refusal.
 */
#include "updates/minisign.h"

#include <array>
#include <cstring>
#include <vector>

#include <sodium.h>

#include "platform/unnamed_file.h"

#include "updates/semver.h"

namespace minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Surrounding white space is dropped; inside, every character must be base64.
std::optional<std::vector<unsigned char>> base64(std::string_view text, std::size_t max_size) {
    constexpr std::string_view space = " \t\r\n";
    while (!text.empty() && space.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
    while (!text.empty() && space.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    std::vector<unsigned char> out(max_size);
    std::size_t size = 0;
    const char* end = nullptr;
    // Given a place for `end`, libsodium stops at the first character that is not base64 and still
    // reports success, so the comparison with the text's end is what catches a bad tail. Output
    // longer than max_size makes the call itself fail.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(size);
    return out;
}

// The lines of a decoded file; a final newline ends the last line, and "\r\n" counts as one.
std::vector<std::string_view> lines(std::string_view text) {
    // The views point into `text`, which must outlive them. "a\r\n\nb\n" gives "a", "" and "b": an
    // empty line counts, the end after the last newline does not.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

std::optional<std::string> decoded_text(std::string_view base64_text) {
    // Key and signature files are a few hundred bytes; the trusted comment is the longest part.
    auto bytes = base64(base64_text, base64_text.size());
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// Two versions that parse must agree in full, so 1.2.0+a and 1.2.0+b differ although their
// precedence is equal. When either does not parse, the texts must match character for character.
bool same_version(std::string_view named, std::string_view release) {
    auto a = parse_semver(named), b = parse_semver(release);
    if (a && b) return *a == *b;
    return named == release;
}

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

// Takes the first tab-separated part that begins with "version:". From
// "timestamp:5\tversion:v1.2.0" the first part is skipped and the second gives "1.2.0". A bare
// "version:" gives an empty text, not none, so check_comment still compares it. The result points
// into `comment`.
std::optional<std::string_view> named_version(std::string_view comment) {
    for (;;) {
        auto tab = comment.find('\t');
        auto part = comment.substr(0, tab);
        if (part.starts_with("version:")) {
            part.remove_prefix(std::strlen("version:"));
            while (part.starts_with('v')) part.remove_prefix(1);
            return part;
        }
        if (tab == std::string_view::npos) return std::nullopt;
        comment.remove_prefix(tab + 1);
    }
}

std::optional<PublicKey> decode_public_key(std::string_view base64_text) {
    auto text = decoded_text(base64_text);
    if (!text) return std::nullopt;
    auto file = lines(*text);
    if (file.size() != 2 || !file[0].starts_with(untrusted_prefix)) return std::nullopt;
    // 42 bytes: two of algorithm, eight of key id, 32 of key, hence the offsets 2 and 10 below.
    // The cap refuses a longer line, the size test a shorter one.
    auto key = base64(file[1], 42);
    if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') return std::nullopt;
    PublicKey out;
    std::memcpy(out.key_id.data(), key->data() + 2, 8);
    std::memcpy(out.key.data(), key->data() + 10, 32);
    return out;
}

std::optional<Signature> decode_signature(std::string_view base64_text) {
    auto text = decoded_text(base64_text);
    if (!text) return std::nullopt;
    auto file = lines(*text);
    if (file.size() != 4 || !file[0].starts_with(untrusted_prefix) || !file[2].starts_with(trusted_prefix))
        return std::nullopt;
    auto block = base64(file[1], 74);
    auto global = base64(file[3], 64);
    if (!block || block->size() != 74 || !global || global->size() != 64) return std::nullopt;
    Signature out;
    if ((*block)[0] != 'E') return std::nullopt;
    if ((*block)[1] == 'D') out.prehashed = true;
    else if ((*block)[1] == 'd') out.prehashed = false;
    else return std::nullopt;
    std::memcpy(out.key_id.data(), block->data() + 2, 8);
    std::memcpy(out.signature.data(), block->data() + 10, 64);
    out.trusted_comment = file[2].substr(trusted_prefix.size());
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return out;
}

namespace {

struct Pair {
    PublicKey key;
    Signature sig;
};

std::expected<Pair, Refusal> decode_pair(std::string_view public_key_base64, std::string_view signature_base64) {
    if (sodium_init() < 0) return std::unexpected(Refusal::BadKey);
    auto key = decode_public_key(public_key_base64);
    if (!key) return std::unexpected(Refusal::BadKey);
    auto sig = decode_signature(signature_base64);
    if (!sig) return std::unexpected(Refusal::BadSignature);
    // The id proves nothing by itself; comparing it tells a wrong key apart from altered bytes,
    // which would otherwise both end as Forged.
    if (sig->key_id != key->key_id) return std::unexpected(Refusal::OtherKey);
    return Pair{*key, std::move(*sig)};
}

using Digest = std::array<unsigned char, crypto_generichash_BYTES_MAX>;

int check_digest(const Pair& pair, const Digest& digest) {
    return crypto_sign_verify_detached(pair.sig.signature.data(), digest.data(), digest.size(), pair.key.key.data());
}

// Both kinds end in the same Ed25519 check, where 0 means it holds; they differ in the message,
// the digest or the package itself. verify_file also comes here with a package it had to gather
// whole.
int check_bytes(const Pair& pair, std::string_view package) {
    if (pair.sig.prehashed) {
        Digest digest;
        crypto_generichash(digest.data(), digest.size(), bytes_of(package), package.size(), nullptr, 0);
        return check_digest(pair, digest);
    }
    return crypto_sign_verify_detached(pair.sig.signature.data(), bytes_of(package), package.size(),
                                       pair.key.key.data());
}

std::expected<void, Refusal> check_comment(const Pair& pair, std::string_view release_version) {
    // The signed message is the 64 raw signature bytes followed directly by the comment, so a
    // comment taken from another signature of the same key does not hold here.
    std::string signed_comment(reinterpret_cast<const char*>(pair.sig.signature.data()), pair.sig.signature.size());
    signed_comment += pair.sig.trusted_comment;
    if (crypto_sign_verify_detached(pair.sig.global_signature.data(), bytes_of(signed_comment), signed_comment.size(),
                                    pair.key.key.data()) != 0)
        return std::unexpected(Refusal::CommentForged);

    // A comment without a version part passes; one that names a version must name the offered one,
    // or an older signed package could be passed off as a newer release.
    if (auto named = named_version(pair.sig.trusted_comment); named && !same_version(*named, release_version))
        return std::unexpected(Refusal::OtherVersion);
    return {};
}

}  // namespace

std::expected<void, Refusal> verify(std::string_view public_key_base64, std::string_view signature_base64,
                                    std::string_view package, std::string_view release_version) {
    auto pair = decode_pair(public_key_base64, signature_base64);
    if (!pair) return std::unexpected(pair.error());
    if (check_bytes(*pair, package) != 0) return std::unexpected(Refusal::Forged);
    return check_comment(*pair, release_version);
}

std::expected<void, Refusal> verify_file(std::string_view public_key_base64, std::string_view signature_base64,
                                         const platform::UniqueFd& package, std::string_view release_version) {
    auto pair = decode_pair(public_key_base64, signature_base64);
    if (!pair) return std::unexpected(pair.error());
    // A pre-hashed signature takes the bytes block by block; one over the bytes themselves can
    // only be checked over all of them at once.
    crypto_generichash_state state;
    // The output length is part of BLAKE2b's setup, so init and final must be given the same one,
    // and it must match the length in check_bytes for both entry points to agree.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::string whole;
    std::array<std::byte, 1 << 16> block;
    for (std::uint64_t at = 0;;) {
        auto n = platform::read_at(package, block, at);
        if (!n) return std::unexpected(Refusal::Unreadable);
        if (*n == 0) break;
        if (pair->sig.prehashed) crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(block.data()), *n);
        else whole.append(reinterpret_cast<const char*>(block.data()), *n);
        // A short read is fine: the next one starts after the bytes that came, and a count of zero
        // ends the loop.
        at += *n;
    }
    Digest digest;
    crypto_generichash_final(&state, digest.data(), digest.size());
    // Without pre-hashing the state took in no bytes, and its digest goes unused.
    if ((pair->sig.prehashed ? check_digest(*pair, digest) : check_bytes(*pair, whole)) != 0)
        return std::unexpected(Refusal::Forged);
    return check_comment(*pair, release_version);
}

}  // namespace minisign
