// The signature check against signatures made by the real minisign tool.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "minisign_tool.h"
#include "platform/unnamed_file.h"
#include "updates/minisign.h"

namespace fs = std::filesystem;
using minisign::Refusal;
using Form = MinisignTool::Form;

namespace {

// Every test signs the same package bytes with the real tool and checks the result through the
// library. The two key pairs are made once for the suite, while the folder and the package are
// made anew for each test.
class Signatures : public testing::Test {
protected:
    static void SetUpTestSuite() {
        key = new MinisignTool();
        other_key = new MinisignTool();
    }
    static void TearDownTestSuite() {
        delete key;
        delete other_key;
    }
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tn-signature-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir = pattern;
        package_file = dir / "Tracknest.tar.gz";
        // Bytes of every value, so no text handling can slip through unnoticed.
        for (int i = 0; i < 70000; ++i) package.push_back(static_cast<char>((i * 7919) % 256));
        // The tool signs this file while the checks read `package`, so both must hold the same
        // bytes.
        write_bytes(package_file, package);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The check over the bytes in memory and over the same bytes in a file, read by blocks as a
    // downloaded package is: both must give the same answer.
    std::expected<void, Refusal> verified(const std::string& sig, const std::string& bytes) {
        // The release version is fixed at 0.4.0; a test that needs another one calls the library
        // itself.
        auto in_memory = minisign::verify(key->public_key_base64(), sig, bytes, "0.4.0");
        auto file = platform::make_unnamed_file(dir);
        EXPECT_TRUE(file && platform::append(*file, std::as_bytes(std::span(bytes.data(), bytes.size()))));
        if (file) {
            // Compares the whole result, so the two ways must agree on the reason for a refusal
            // and not only on refusing.
            EXPECT_EQ(minisign::verify_file(key->public_key_base64(), sig, *file, "0.4.0"), in_memory);
        }
        return in_memory;
    }

    // The library takes the signature file as base64 of its full text, comments included, so the
    // tool's output is encoded whole.
    std::string signature(const MinisignTool& by, bool legacy = false, const std::string& comment = "") {
        return base64_of(read_bytes(by.sign(package_file, legacy ? Form::Legacy : Form::Prehashed, comment)));
    }

    static inline MinisignTool* key = nullptr;
    static inline MinisignTool* other_key = nullptr;
    fs::path dir, package_file;
    // Byte i is i * 7919 modulo 256. As 7919 is odd, each run of 256 bytes holds every value once,
    // zero and line ends included.
    std::string package;
};

// The signature file's lines, to damage one of them and encode it again.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Ends every line with "\n", the last one too, so it restores a text that `lines_of` took apart if
// that text ended in a line end.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

}  // namespace

// minisign writes the key id in the file's comment without leading zeros, so one key file in
// sixteen or so is shorter: the setting is 148 or 152 characters, and the comment's length must
// not matter.
TEST_F(Signatures, TheBuildSettingFormIsTheKeyFileInBase64) {
    const std::string setting = key->public_key_base64();
    // A 16-digit id makes the file 39 + 16 + 1 + 56 + 1 = 113 bytes long, which base64 writes as
    // 152 characters. With 14 digits it is 111 bytes and 148 characters.
    EXPECT_TRUE(setting.size() == 148 || setting.size() == 152) << setting;
    const auto written = minisign::decode_public_key(setting);
    ASSERT_TRUE(written);
    const auto lines = lines_of(read_bytes(key->public_key_file()));
    ASSERT_EQ(lines.size(), 2u);
    const std::string comment = "untrusted comment: minisign public key ";
    ASSERT_TRUE(lines[0].starts_with(comment)) << lines[0];
    // Ids of 16, 15, 14 and 1 digits stand over the same key line. The decoded id must stay the
    // same each time, as it comes from the key line and not from the comment.
    for (const char* id : {"19D9C76C3BA0A674", "8E558827A9E391C", "BF40787F0770C6", "7"}) {
        const auto decoded = minisign::decode_public_key(base64_of(comment + id + "\n" + lines[1] + "\n"));
        ASSERT_TRUE(decoded) << id;
        EXPECT_EQ(decoded->key_id, written->key_id) << id;
        EXPECT_EQ(decoded->key, written->key) << id;
    }
}

TEST_F(Signatures, PrehashedAndLegacySignaturesVerify) {
    for (bool legacy : {false, true}) {
        const std::string sig = signature(*key, legacy);
        auto decoded = minisign::decode_signature(sig);
        ASSERT_TRUE(decoded);
        // The form is read from the signature itself; the caller does not say which one to expect.
        EXPECT_EQ(decoded->prehashed, !legacy);
        EXPECT_TRUE(verified(sig, package)) << "legacy " << legacy;
    }
}

TEST_F(Signatures, TheTrustedCommentsVersionMustBeTheReleases) {
    struct Case {
        std::string comment;
        bool accepted;
    };
    // The parts of a comment are separated by tabs, and the first that begins with "version:"
    // decides. A comment without such a part is accepted, while an empty "version:" names a
    // version that does not match and is refused.
    const Case cases[] = {
        {"timestamp:1766100000\tfile:Tracknest.tar.gz\tversion:0.4.0", true},
        {"version:v0.4.0", true},
        {"version:vv0.4.0\tversion:9.9.9", true},          // the first such part counts
        {"timestamp:1766100000\tfile:Tracknest.tar.gz", true},  // no version named at all
        {"file:version:0.3.0", true},                       // a part must begin with it
        {"version:0.4.1", false},
        {"timestamp:1\tversion:0.4.0-rc.1", false},
        {"version:0.4.0+other", false},
        {"version:", false},
        {"version:latest", false},
    };
    for (const auto& c : cases) {
        const std::string sig = signature(*key, false, c.comment);
        auto verified = minisign::verify(key->public_key_base64(), sig, package, "0.4.0");
        EXPECT_EQ(verified.has_value(), c.accepted) << c.comment;
        if (!c.accepted && !verified) {
            // These signatures are genuine, so the version has to be the reason given and not a
            // forgery.
            EXPECT_EQ(verified.error(), Refusal::OtherVersion) << c.comment;
        }
    }
    // Either side that is no semantic version is compared as text.
    const std::string sig = signature(*key, false, "version:nightly-7");
    EXPECT_TRUE(minisign::verify(key->public_key_base64(), sig, package, "nightly-7"));
}

TEST_F(Signatures, RefusesAnotherKeyAndAnotherPackage) {
    for (bool legacy : {false, true}) {
        const std::string by_other = signature(*other_key, legacy);
        // The key id tells the two keys apart, so the refusal names the wrong key and not a forged
        // package.
        EXPECT_EQ(verified(by_other, package).error(), Refusal::OtherKey);

        const std::string sig = signature(*key, legacy);
        // One bit changed in the first, the middle and the last byte: a check that skipped an end
        // of the package would miss one of them.
        for (std::size_t at : {std::size_t{0}, package.size() / 2, package.size() - 1}) {
            std::string modified = package;
            modified[at] = static_cast<char>(modified[at] ^ 1);
            EXPECT_EQ(verified(sig, modified).error(), Refusal::Forged);
        }
        // The length counts as well: one byte too many or no bytes at all must fail like a changed
        // byte.
        EXPECT_EQ(verified(sig, package + "x").error(), Refusal::Forged);
        EXPECT_EQ(verified(sig, "").error(), Refusal::Forged);
    }
}

TEST_F(Signatures, RefusesDamagedSignatureTexts) {
    const std::string file = read_bytes(key->sign(package_file));
    const auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), 4u);

    // Damages one line and encodes the text again, so the outer base64 stays valid and the fault
    // is met further in.
    auto with_line = [&](std::size_t index, std::string line) {
        auto changed = lines;
        changed[index] = std::move(line);
        return base64_of(joined(changed));
    };
    // The character always changes and stays within the base64 alphabet, so the line still decodes
    // and the refusal comes from what it says.
    auto flip = [](std::string text, std::size_t at) {
        text[at] = text[at] == 'A' ? 'B' : 'A';
        return text;
    };
    struct Case {
        std::string name, signature;
        Refusal refusal;
    };
    // The line decodes to 2 bytes of algorithm, 8 of key id and 64 of signature. Six bits a
    // character put position 5 in bytes 3 and 4, inside the key id, and position 40 in byte 30,
    // inside the signature.
    const std::string sig_line = lines[1];
    const Case cases[] = {
        {"trusted comment edited", with_line(2, lines[2] + "\tversion:0.4.0"), Refusal::CommentForged},
        {"global signature changed", with_line(3, flip(lines[3], 10)), Refusal::CommentForged},
        {"signature bytes changed", with_line(1, flip(sig_line, 40)), Refusal::Forged},
        {"key id changed", with_line(1, flip(sig_line, 5)), Refusal::OtherKey},
        {"algorithm \"Ex\"", with_line(1, "RXg" + sig_line.substr(3)), Refusal::BadSignature},
        {"signature line cut short", with_line(1, sig_line.substr(0, sig_line.size() - 4)), Refusal::BadSignature},
        {"signature line not base64", with_line(1, sig_line.substr(0, 20) + "*" + sig_line.substr(21)),
         Refusal::BadSignature},
        {"no trusted comment prefix", with_line(2, lines[2].substr(std::string("trusted ").size())), Refusal::BadSignature},
        {"untrusted comment missing", base64_of(joined({lines[1], lines[2], lines[3]})), Refusal::BadSignature},
        {"a line too many", base64_of(joined(lines) + "extra\n"), Refusal::BadSignature},
        {"outer text not base64", base64_of(file) + "!", Refusal::BadSignature},
        {"outer text cut short", base64_of(file).substr(0, 100), Refusal::BadSignature},
        {"the file itself, not its base64", file, Refusal::BadSignature},
        {"empty", "", Refusal::BadSignature},
    };
    for (const auto& c : cases) {
        auto verified = minisign::verify(key->public_key_base64(), c.signature, package, "0.4.0");
        ASSERT_FALSE(verified) << c.name;
        // Which reason is given matters: damage to the form, the key id, the package signature and
        // the trusted comment are told apart.
        EXPECT_EQ(verified.error(), c.refusal) << c.name;
    }
    // Line ends written the other way and the padding around the text change nothing.
    std::string crlf;
    // The signed bytes do not include these line ends, so the signatures still hold once each "\r"
    // is dropped.
    for (const auto& line : lines) crlf += line + "\r\n";
    EXPECT_TRUE(minisign::verify(key->public_key_base64(), " " + base64_of(crlf) + "\n", package, "0.4.0"));
}

TEST_F(Signatures, RefusesDamagedKeys) {
    // Signature and package are good throughout, so only the key can cause a refusal.
    const std::string sig = signature(*key);
    const std::string key_file = read_bytes(key->public_key_file());
    const auto lines = lines_of(key_file);
    ASSERT_EQ(lines.size(), 2u);
    const std::string bad_keys[] = {
        "",
        key_file,                                              // not base64 of the file
        base64_of(lines[1]),                                   // the key line alone
        base64_of(lines[0] + "\n" + lines[1].substr(0, 40) + "\n"),
        base64_of(lines[0] + "\nRXd" + lines[1].substr(3) + "\n"),  // algorithm "Ew"
        base64_of(lines[0] + "\n" + lines[1] + "\n" + lines[1] + "\n"),
        // One character short; minisign writes the key id without leading zeros, so the text is not
        // always 152 characters long.
        key->public_key_base64().substr(0, key->public_key_base64().size() - 1),
    };
    for (const auto& bad : bad_keys) {
        auto verified = minisign::verify(bad, sig, package, "0.4.0");
        ASSERT_FALSE(verified) << bad;
        // Each damaged form must be found while the key is being read, before the signature is
        // judged, or the reason would blame the signature.
        EXPECT_EQ(verified.error(), Refusal::BadKey) << bad;
    }
}
