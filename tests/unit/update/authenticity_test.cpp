// The update's authenticity checks: SHA-512 (against OpenSSL), signature decoding, Ed25519
// verification under the built-in key, and the combined check of a downloaded file's bytes.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "support/update_signer.h"
#include "update/downloaded_file.h"
#include "update/update_signature.h"

namespace zolvane {
namespace {

using test::TestSigner;

// Byte i is (i * 131 + 7) % 256, so the content starts 7, 138, 13. As 131 is odd, each full run of
// 256 bytes holds every byte value once, and neighbouring 128-byte blocks differ, so hashing one
// of them twice would change the digest.
std::string patterned(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        content[i] = static_cast<char>((i * 131 + 7) % 256);
    }
    return content;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The span only points into `text`. A temporary such as `message + " "` lives to the end of the
// full expression, long enough for the call it is passed to; a span of it kept in a variable would
// dangle.
std::span<const unsigned char> spanOf(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

class Sha512 : public ::testing::TestWithParam<std::size_t> {};

// Sizes around SHA-512's 128-byte block (from 112 bytes on, the length needs a block of its
// own) and around 8 KiB blocks, where a digest made piece by piece would go wrong.
TEST_P(Sha512, MatchesOpenSslInLowercase) {
    const std::string content = patterned(GetParam());
    const std::string digest = computeSHA512(bytesOf(content));
    EXPECT_EQ(digest, test::sha512Hex(content));
    EXPECT_EQ(digest.size(), 128u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Padding adds at least one byte and a 16-byte length: 111 + 1 + 16 is exactly one 128-byte block,
// while 112 spills into a second. 3 * 8192 + 5 ends in a short piece after three full ones.
INSTANTIATE_TEST_SUITE_P(Sizes, Sha512,
                         ::testing::Values(0, 1, 111, 112, 128, 8191, 8192, 8193, 3 * 8192 + 5,
                                           1 << 20),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

TEST(DecodeUpdateSignature, AcceptsOnlyStrictBase64OfExactly64Bytes) {
    const std::string good = TestSigner::freshKey().signatureBase64("message");
    // 64 bytes are 21 groups of three and one byte over, so base64 takes 22 groups of four
    // characters, the last ending in "==". The edits below index into this length, hence the
    // assertion.
    ASSERT_EQ(good.size(), 88u);
    EXPECT_TRUE(decodeUpdateSignature(good).has_value());

    const std::string sixtyThree(84, 'A');                     // 63 bytes, unpadded
    const std::string sixtyFive = std::string(87, 'A') + "=";  // the same length as 64 bytes
    std::string badCharacter = good;
    badCharacter[10] = '-';  // the URL-safe alphabet is not ours
    std::string padInside = good;
    padInside[40] = '=';
    // The second text is 88 characters without padding, which make 66 bytes: the right text length
    // alone is not enough.
    for (const std::string& text :
         {sixtyThree, std::string(84, 'A') + "AAAA", sixtyFive, badCharacter, padInside,
          good + "\n", " " + good, std::string()}) {
        EXPECT_FALSE(decodeUpdateSignature(text).has_value()) << text;
    }
}

class BuiltInKey : public ::testing::Test {
protected:
    // The test key's signatures can verify only in a build that has that key built in. Elsewhere
    // the tests are skipped, as their rejections would pass for the wrong reason.
    void SetUp() override {
        if (!test::builtWithTestKey()) {
            GTEST_SKIP() << test::testKeyConfigureHint();
        }
    }
    TestSigner publisher = TestSigner::testKey();
};

TEST_F(BuiltInKey, VerifiesThePublishersSignatureOverExactlyTheSignedBytes) {
    const std::string message = "canonical manifest text";
    const auto signature = decodeUpdateSignature(publisher.signatureBase64(message));
    ASSERT_TRUE(signature);
    EXPECT_TRUE(verifyUpdateSignature(spanOf(message), *signature));
    EXPECT_FALSE(verifyUpdateSignature(spanOf(message + " "), *signature));
    EXPECT_FALSE(verifyUpdateSignature(spanOf(message.substr(1)), *signature));
    auto flipped = *signature;
    flipped[63] ^= 0x01;
    EXPECT_FALSE(verifyUpdateSignature(spanOf(message), flipped));

    // An empty message has a valid Ed25519 signature, and at this level it is accepted; an empty
    // file is refused by verifyDownloadedContent.
    const auto empty = decodeUpdateSignature(publisher.signatureBase64(""));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(verifyUpdateSignature({}, *empty));
}

TEST_F(BuiltInKey, NeverTrustsAnotherKey) {
    const std::string message = "canonical manifest text";
    // Well formed and made over the same message, so the key is the only reason left to refuse it.
    const auto signature = decodeUpdateSignature(TestSigner::freshKey().signatureBase64(message));
    ASSERT_TRUE(signature);
    EXPECT_FALSE(verifyUpdateSignature(spanOf(message), *signature));
}

// What the manifest says about a file, and what the file on disk holds.
struct Download {
    std::string content;
    std::string digest;
    std::string signature;
};

struct DownloadCase {
    const char* name;
    Download (*make)(const TestSigner& publisher, const std::string& content);
    bool accepted;
};

Download genuine(const TestSigner& publisher, const std::string& content) {
    return {content, test::sha512Hex(content), publisher.signatureBase64(content)};
}

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Turns each pair of hex digits into one byte, "7f" into 0x7F, so 128 digits give the 64 raw
// bytes.
std::string rawSha512(const std::string& content) {
    const std::string hex = test::sha512Hex(content);
    std::string raw;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return raw;
}

const DownloadCase downloadCases[] = {
    {"Genuine", genuine, true},
    {"UppercaseDigest",
     [](const TestSigner& p, const std::string& c) {
         // The digest names the right bytes and the signature is genuine, so only the letter case
         // can cause the refusal.
         auto d = genuine(p, c);
         d.digest = upper(d.digest);
         return d;
     },
     false},
    {"DigestWithTrailingNewline",
     [](const TestSigner& p, const std::string& c) {
         auto d = genuine(p, c);
         d.digest += "\n";
         return d;
     },
     false},
    {"DigestOfAnotherFile",
     [](const TestSigner& p, const std::string& c) {
         auto d = genuine(p, c);
         d.digest = test::sha512Hex(c + "x");
         return d;
     },
     false},
    {"OneByteChangedAfterPublishing",
     [](const TestSigner& p, const std::string& c) {
         auto d = genuine(p, c);
         d.content[d.content.size() / 2] ^= 0x20;
         return d;
     },
     false},
    {"OneByteChangedWithItsDigestToo",
     [](const TestSigner& p, const std::string& c) {
         auto d = genuine(p, c);
         d.content[d.content.size() / 2] ^= 0x20;
         // With the digest recomputed the hash comparison passes, and only the signature can
         // reveal the change.
         d.digest = test::sha512Hex(d.content);
         return d;
     },
     false},
    {"SignatureOverTheRawDigest",
     [](const TestSigner& p, const std::string& c) {
         auto d = genuine(p, c);
         d.signature = p.signatureBase64(rawSha512(c));
         return d;
     },
     false},
    {"SignatureOverTheHexDigest",
     [](const TestSigner& p, const std::string& c) {
         auto d = genuine(p, c);
         d.signature = p.signatureBase64(d.digest);
         return d;
     },
     false},
    {"SignedWithAnotherKey",
     [](const TestSigner&, const std::string& c) { return genuine(TestSigner::freshKey(), c); },
     false},
    {"SignatureOf63Bytes",
     [](const TestSigner& p, const std::string& c) {
         auto d = genuine(p, c);
         d.signature = d.signature.substr(0, 84);
         return d;
     },
     false},
    {"SignatureOf65Bytes",
     [](const TestSigner& p, const std::string& c) {
         auto d = genuine(p, c);
         // Keeps the 86 characters before "==" and adds one: 87 characters and a "=" decode to 65
         // bytes, the first 64 of them the genuine signature. A decoder that dropped the surplus
         // byte would accept it.
         d.signature = d.signature.substr(0, 86) + "A=";
         return d;
     },
     false},
    {"SignatureWithABadCharacter",
     [](const TestSigner& p, const std::string& c) {
         auto d = genuine(p, c);
         d.signature[5] = '*';
         return d;
     },
     false},
    {"EmptyFileCorrectlySigned",
     [](const TestSigner& p, const std::string&) { return genuine(p, ""); }, false},
};

class VerifyDownloadedContent : public BuiltInKey,
                                public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(VerifyDownloadedContent, AcceptsOnlyThePublishedSignedBytes) {
    // The literal is split because a hex escape takes every hex digit after it: in "\x7FELF" the E
    // would become part of the number.
    const std::string content =
        "\x7F"
        "ELF" +
        patterned(20000);
    const Download download = GetParam().make(publisher, content);
    EXPECT_EQ(
        verifyDownloadedContent(bytesOf(download.content), download.digest, download.signature),
        GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyDownloadedContent, ::testing::ValuesIn(downloadCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvane
