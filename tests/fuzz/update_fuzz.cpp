// The release feed reader and the minisign key and signature decoders under libFuzzer: no input
// crashes them, a parsed version prints back as it was written, and no damaged key or signature
// of a fixed package ever verifies.
//
// The first byte picks what the rest is: a feed body, a key text, a signature text, or edits
// (two position bytes and a value each) to the decoded signature or key file of a correctly
// signed package, which reach far deeper than random text would.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <sodium.h>

#include "fuzz_check.h"
#include "updates/feed.h"
#include "updates/minisign.h"
#include "updates/semver.h"

namespace {

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::string bytes_of(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A key pair from a fixed seed and a pre-hashed signature of a fixed package, made the way
// minisign makes them.
struct Fixture {
    std::string package = "package of release 0.4.0";
    std::string key_file, signature_file;
    std::string key_text, signature_text;  // base64 of the files, as the feed and the build carry them

    Fixture() {
        FUZZ_CHECK(sodium_init() >= 0, "sodium_init");
        unsigned char seed[crypto_sign_SEEDBYTES] = {7};
        unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_seed_keypair(pk, sk, seed);
        const std::string key_id = "\x01\x23\x45\x67\x89\xab\xcd\xef";
        key_file = "untrusted comment: minisign public key EFCDAB8967452301\n" +
                   base64("Ed" + key_id + bytes_of(pk, sizeof pk)) + "\n";

        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(package.data()),
                           package.size(), nullptr, 0);
        unsigned char sig[crypto_sign_BYTES], global[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
        const std::string comment = "timestamp:1766100000\tfile:package.tar.gz\tversion:0.4.0";
        const std::string signed_comment = bytes_of(sig, sizeof sig) + comment;
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signed_comment.data()),
                             signed_comment.size(), sk);
        signature_file = "untrusted comment: signature from minisign secret key\n" +
                         base64("ED" + key_id + bytes_of(sig, sizeof sig)) + "\ntrusted comment: " + comment +
                         "\n" + base64(bytes_of(global, sizeof global)) + "\n";
        key_text = base64(key_file);
        signature_text = base64(signature_file);
        FUZZ_CHECK(minisign::verify(key_text, signature_text, package, "0.4.0"), "the fixture itself verifies");
    }
};

const Fixture& fixture() {
    static const Fixture made;
    return made;
}

bool same(const minisign::Signature& a, const minisign::Signature& b) {
    return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
           a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

bool same(const minisign::PublicKey& a, const minisign::PublicKey& b) {
    return a.key_id == b.key_id && a.key == b.key;
}

// A text that verifies must say exactly what the fixture's does; only the untrusted comment,
// line ends and surrounding white space may differ.
void check_signature(std::string_view text) {
    const auto& f = fixture();
    if (!minisign::verify(f.key_text, text, f.package, "0.4.0")) return;
    auto decoded = minisign::decode_signature(text);
    FUZZ_CHECK(decoded && same(*decoded, *minisign::decode_signature(f.signature_text)),
               "a damaged signature verified");
}

void check_key(std::string_view text) {
    const auto& f = fixture();
    if (!minisign::verify(text, f.signature_text, f.package, "0.4.0")) return;
    auto decoded = minisign::decode_public_key(text);
    FUZZ_CHECK(decoded && same(*decoded, *minisign::decode_public_key(f.key_text)), "a damaged key verified");
}

std::string edited(std::string file, std::string_view edits) {
    for (std::size_t i = 0; i + 3 <= edits.size(); i += 3) {
        const std::size_t at = (static_cast<unsigned char>(edits[i]) << 8 | static_cast<unsigned char>(edits[i + 1])) %
                               file.size();
        file[at] = edits[i + 2];
    }
    return file;
}

void check_feed(std::string_view body) {
    static const Semver running = *parse_semver("0.3.4");
    for (std::uint16_t status : {200, 204}) {
        auto judged = judge_feed(status, body, running);
        if (judged && *judged) {
            auto offered = parse_semver((*judged)->version);
            FUZZ_CHECK(offered && precedence(*offered, running) == std::strong_ordering::greater,
                       "an offer that is not newer");
        }
    }
    if (auto version = parse_semver(body)) FUZZ_CHECK(version->text() == body, "a version printed back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
    case 0: check_feed(rest); break;
    case 1: check_key(rest); break;
    case 2: check_signature(rest); break;
    case 3: check_signature(base64(edited(fixture().signature_file, rest))); break;
    case 4: check_key(base64(edited(fixture().key_file, rest))); break;
    }
    return 0;
}
