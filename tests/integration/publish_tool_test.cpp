// zolvane-publish as a publisher runs it: key generation, and a release whose digests and
// signatures OpenSSL confirms independently of the host's libsodium checks; refusals write
// no manifest.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/file_checks.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "support/update_signer.h"

namespace zolvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The mask drops the file type and keeps the permission bits: a regular file's 0100600 becomes
// 0600. A file that cannot be examined gives 0, which matches none of the modes expected below.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Turns each pair of digits into one byte, so "7f41" gives 7F 41. A single digit left at the end
// is ignored, and std::stoi throws when a pair does not start with a hex digit.
std::string unhex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Decodes padded Base64. Text that OpenSSL rejects gives an empty string, which the length check
// in opensslVerifies then turns into a failed verification.
std::string unbase64(const std::string& text) {
    std::string bytes(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) {
        return {};
    }
    // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here. A 64-byte
    // signature is 88 characters ending in "==": 66 bytes are decoded and 2 removed.
    bytes.resize(static_cast<std::size_t>(length) - (text.ends_with("==")  ? 2
                                                     : text.ends_with("=") ? 1
                                                                           : 0));
    return bytes;
}

// Ed25519 verification by OpenSSL, a second implementation beside the host's.
bool opensslVerifies(const std::string& publicKeyHex, const std::string& message,
                     const std::string& signatureBase64) {
    const std::string key = unhex(publicKeyHex);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key.data()), key.size()),
        &EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                      &EVP_MD_CTX_free);
    const std::string signature = unbase64(signatureBase64);
    // The order matters: the pointers and the signature length are tested before OpenSSL uses
    // them. The digest argument is null because Ed25519 does its own hashing, and the message is
    // passed in a single call because OpenSSL offers no piecewise verification for it. Comparing
    // with 1 counts both a mismatch and an internal error as failure.
    return pkey && ctx && signature.size() == 64 &&
           EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

class PublishTool : public ::testing::Test {
protected:
    // Puts the tool's path in front of the arguments and runs it in the test's own directory,
    // which is why the tests can name their input files without a path.
    CommandResult publish(std::vector<std::string> args) {
        args.insert(args.begin(), ZOLVANE_PUBLISH_PATH);
        return runCommand(args, dir.path());
    }

    TempDir dir;
    std::string testKey = testDataPath("update-test-key.secret").string();
};

// Help that was asked for is a success and goes to standard output, unlike the refusals below,
// which explain themselves on standard error.
TEST_F(PublishTool, HelpDescribesEveryMode) {
    const CommandResult help = publish({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* text :
         {"--key SECRET --version VERSION --out DIR KEY=PATH", "--generate-key", "--public-key",
          "linux/x64/host=build/zolvane-host", "ZOLVANE_UPDATE_PUBLIC_KEY", "manifest.json"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
}

// The public key goes to standard output and the secret seed to the file, each as 64 hex digits
// (32 bytes) and a newline. regex_match has to cover the whole text, so any extra output would
// fail.
TEST_F(PublishTool, GeneratesAPrivateKeyFileAndNeverOverwritesOne) {
    const fs::path secret = dir.path() / "release.key";
    const CommandResult generated = publish({"--generate-key", secret.string()});
    ASSERT_EQ(generated.status, 0) << generated.err;
    EXPECT_TRUE(std::regex_match(generated.out, std::regex("[0-9a-f]{64}\n"))) << generated.out;
    // Only the owner may read or write the secret.
    EXPECT_EQ(modeOf(secret), 0600u);
    const std::string seed = contentOf(secret);
    EXPECT_TRUE(std::regex_match(seed, std::regex("[0-9a-f]{64}\n")));

    // Deriving the public key again from the saved file must give what generation printed, so the
    // file alone is enough to recover the pair.
    EXPECT_EQ(publish({"--public-key", secret.string()}).out, generated.out);
    // The seed was read before this second run, so the comparison below shows that the refusal
    // left the file as it was and did not truncate it first.
    const CommandResult again = publish({"--generate-key", secret.string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(contentOf(secret), seed);
}

TEST_F(PublishTool, TheTestKeyFileHoldsTheCommittedPublicKeysPair) {
    const CommandResult shown = publish({"--public-key", testKey});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, contentOf(testDataPath("update-test-key.pub")));
}

TEST_F(PublishTool, PublishesFilesAndAManifestThatVerifyIndependently) {
    // The literal is split because E is a hex digit: written as one, "\x7FELF" would read 7FE as a
    // single escape. Both contents start with the ELF magic bytes, as the tool refuses a source
    // such as an HTML page.
    const std::string x64 = std::string(
                                "\x7F"
                                "ELF",
                                4) +
                            std::string(20000, '\x01') + "x64";
    const std::string arm = std::string(
                                "\x7F"
                                "ELF",
                                4) +
                            "arm64 build";
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // file is complete before the tool runs.
    std::ofstream(dir.path() / "host-x64", std::ios::binary) << x64;
    std::ofstream(dir.path() / "host-arm64", std::ios::binary) << arm;
    const fs::path out = dir.path() / "site";

    const CommandResult published =
        publish({"--key", testKey, "--version", "1.2.3", "--out", out.string(),
                 "linux/x64/host=host-x64", "linux/arm64/host=host-arm64"});
    ASSERT_EQ(published.status, 0) << published.err;

    // The first 64 characters are the key; the newline after them must not reach unhex.
    const std::string publicKey = contentOf(testDataPath("update-test-key.pub")).substr(0, 64);
    const json manifest = json::parse(contentOf(out / "manifest.json"));
    EXPECT_EQ(manifest["version"], "1.2.3");
    EXPECT_EQ(manifest["files"].size(), 2u);
    // The manifest is parsed from disk and its signed text rebuilt with canonicalText, so the
    // check covers what was actually written.
    EXPECT_TRUE(
        opensslVerifies(publicKey, canonicalText(manifest), manifest["manifest_signature"]));
    // A file's key is also its path below the output directory, so one string finds both the
    // manifest entry and the copy.
    for (const auto& [key, content] :
         {std::pair{"linux/x64/host", x64}, std::pair{"linux/arm64/host", arm}}) {
        const json& entry = manifest["files"][key];
        EXPECT_EQ(entry["sha512"], sha512Hex(content)) << key;
        EXPECT_TRUE(opensslVerifies(publicKey, content, entry["signature"])) << key;
        EXPECT_EQ(contentOf(out / key), content) << key;
        // The sources were created as plain files, so the tool itself has to make the published
        // copies executable.
        EXPECT_EQ(modeOf(out / key), 0755u) << key;
    }
    // Comparing the full set of files catches leftovers, such as a temporary file, that checks on
    // the expected names would miss. Directories are passed over.
    std::set<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (entry.is_regular_file()) {
            written.insert(fs::relative(entry.path(), out).string());
        }
    }
    EXPECT_EQ(written,
              (std::set<std::string>{"manifest.json", "linux/x64/host", "linux/arm64/host"}));
}

// A command line and the exit status it must bring: 2 when the command line itself is unusable, as
// with a missing option or an empty version, and 1 when it is well formed but a key, a file name
// or a source is refused.
struct BadRun {
    const char* name;
    std::vector<std::string> args;
    int status;
};

// In the arguments, KEY is the test key, HOST an executable, PAGE an HTML page and OUT the
// output directory; the files named below are made by the test.
const BadRun badRuns[] = {
    {"NoArguments", {}, 2},
    {"UnknownOption", {"--sign", "KEY"}, 2},
    {"NoOutput", {"--key", "KEY", "--version", "1.0.3", "linux/x64/host=HOST"}, 2},
    {"NoFile", {"--key", "KEY", "--version", "1.0.3", "--out", "OUT"}, 2},
    {"EmptyVersion", {"--key", "KEY", "--version", "", "--out", "OUT", "linux/x64/host=HOST"}, 2},
    {"NotKeyEqualsPath", {"--key", "KEY", "--version", "1.0.3", "--out", "OUT", "HOST"}, 2},
    {"GenerateWithoutFile", {"--generate-key"}, 2},
    {"MissingKeyFile",
     {"--key", "absent.key", "--version", "1.0.3", "--out", "OUT", "linux/x64/host=HOST"},
     1},
    {"ShortKey",
     {"--key", "short.key", "--version", "1.0.3", "--out", "OUT", "linux/x64/host=HOST"},
     1},
    {"LongKey",
     {"--key", "long.key", "--version", "1.0.3", "--out", "OUT", "linux/x64/host=HOST"},
     1},
    {"KeyNotHex",
     {"--key", "nothex.key", "--version", "1.0.3", "--out", "OUT", "linux/x64/host=HOST"},
     1},
    {"KeyWithASecondLine",
     {"--key", "twolines.key", "--version", "1.0.3", "--out", "OUT", "linux/x64/host=HOST"},
     1},
    {"FileKeyClimbsOut",
     {"--key", "KEY", "--version", "1.0.3", "--out", "OUT", "../escape=HOST"},
     1},
    {"FileKeyAbsolute",
     {"--key", "KEY", "--version", "1.0.3", "--out", "OUT", "/etc/host=HOST"},
     1},
    {"FileKeyEmptyPart",
     {"--key", "KEY", "--version", "1.0.3", "--out", "OUT", "linux//host=HOST"},
     1},
    {"FileKeyEmpty", {"--key", "KEY", "--version", "1.0.3", "--out", "OUT", "=HOST"}, 1},
    {"FileKeyWithSpace",
     {"--key", "KEY", "--version", "1.0.3", "--out", "OUT", "linux/x64/my host=HOST"},
     1},
    {"FileKeyIsTheManifest",
     {"--key", "KEY", "--version", "1.0.3", "--out", "OUT", "manifest.json=HOST"},
     1},
    {"FileKeyTwice",
     {"--key", "KEY", "--version", "1.0.3", "--out", "OUT", "linux/x64/host=HOST",
      "linux/x64/host=HOST"},
     1},
    {"SourceMissing",
     {"--key", "KEY", "--version", "1.0.3", "--out", "OUT", "linux/x64/host=absent"},
     1},
    {"SourceIsAnErrorPage",
     {"--key", "KEY", "--version", "1.0.3", "--out", "OUT", "linux/x64/host=PAGE"},
     1},
};

// PublishTool is already a GoogleTest fixture, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class PublishToolRefuses : public PublishTool, public ::testing::WithParamInterface<BadRun> {};

TEST_P(PublishToolRefuses, WithoutWritingAManifest) {
    const fs::path out = dir.path() / "site";
    std::ofstream(dir.path() / "host") << "\x7F"
                                          "ELF host";
    std::ofstream(dir.path() / "page.html") << "<!DOCTYPE html><html>Not found</html>";
    // The bad keys are made from the real seed so that each has a single flaw: 63 digits, 65
    // digits, a "g" as the last of 64, or a second line after a valid first one.
    const std::string seed = contentOf(testKey).substr(0, 64);
    std::ofstream(dir.path() / "short.key") << seed.substr(0, 63) << "\n";
    std::ofstream(dir.path() / "long.key") << seed << "0\n";
    std::ofstream(dir.path() / "nothex.key") << seed.substr(0, 63) << "g\n";
    std::ofstream(dir.path() / "twolines.key") << seed << "\n" << seed << "\n";
    std::vector<std::string> args;
    for (std::string arg : GetParam().args) {
        // A placeholder is replaced when it is the whole argument or all that follows an equals
        // sign: "linux/x64/host=HOST" loses its last 4 characters and gains "host". Anything else,
        // such as "absent.key", passes through unchanged.
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"KEY", testKey},
                                       {"HOST", "host"},
                                       {"PAGE", "page.html"},
                                       {"OUT", out.string()}}) {
            if (arg == from) {
                arg = to;
            } else if (arg.ends_with("=" + from)) {
                arg = arg.substr(0, arg.size() - from.size()) + to;
            }
        }
        args.push_back(arg);
    }
    const CommandResult result = publish(args);
    EXPECT_EQ(result.status, GetParam().status) << result.err;
    EXPECT_FALSE(result.err.empty()) << "a refusal says why";
    // A run may fail late, after its arguments were accepted, so the manifest is looked for in
    // every case and not only after usage errors.
    EXPECT_FALSE(fs::exists(out / "manifest.json"));
    // The key "../escape" resolved from the "site" directory would land here, one level above the
    // output.
    EXPECT_FALSE(fs::exists(dir.path() / "escape"));
}

INSTANTIATE_TEST_SUITE_P(Cases, PublishToolRefuses, ::testing::ValuesIn(badRuns),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvane::test
