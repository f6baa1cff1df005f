// The manifest: its canonical text, and checkManifest's verdicts in the order the update
// makes them (parse, signature, version, file entry).
#include <gtest/gtest.h>

#include <string>

#include "support/update_signer.h"
#include "update/manifest.h"

namespace zolvane {
namespace {

using nlohmann::json;
using test::TestSigner;

// The running version in these tests: an offer of "1.0.3" is newer, and "1.0.2" or anything below
// it is not.
constexpr const char* hostVersion = "1.0.2";
constexpr const char* fileKey = "linux/x64/host";

TEST(CanonicalManifestText, IsTheCompactSortedFormWithoutTheSignature) {
    const json manifest = json::parse(R"({
        "version": "1.0.3",
        "zeta": {"b": 1, "a": [true, null, -2, 1.5]},
        "manifest_signature": "ignored",
        "files": {},
        "Имя": "значение \"q\" \\ \n \u0001"
    })");
    // The order is by the UTF-8 bytes of the names, at every depth: "a" moves before "b" inside
    // "zeta", and the Cyrillic name comes last because its bytes lie above all ASCII. Non-ASCII
    // text stays as it is, while the quote, backslash and control characters remain escaped.
    // Arrays keep their order.
    EXPECT_EQ(canonicalManifestText(manifest).value(),
              R"({"files":{},"version":"1.0.3","zeta":{"a":[true,null,-2,1.5],"b":1},)"
              R"("Имя":"значение \"q\" \\ \n \u0001"})");
}

TEST(CanonicalManifestText, DoesNotDependOnTheServedLayout) {
    const std::string compact =
        R"({"files":{"k":{"sha512":"ab","signature":"cd"}},"manifest_signature":"s","version":"2"})";
    // Differs from the compact text in white space, in member order at both levels and in the
    // signature's value, none of which may reach the canonical text.
    const std::string reordered =
        "{\n  \"version\" : \"2\",\n\t\"manifest_signature\": \"other\",\n  \"files\": {\"k\": "
        "{\"signature\": \"cd\", "
        "\"sha512\": \"ab\"}}\n}\n";
    EXPECT_EQ(canonicalManifestText(json::parse(compact)),
              canonicalManifestText(json::parse(reordered)));
}

class CheckManifest : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running. The signatures here verify only in a
    // build that holds the test key.
    void SetUp() override {
        if (!test::builtWithTestKey()) {
            GTEST_SKIP() << test::testKeyConfigureHint();
        }
    }
    json offering(const std::string& version) const {
        return test::signedManifest(publisher, version,
                                    {{fileKey,
                                      "\x7F"
                                      "ELF new host"}});
    }
    // Takes the manifest by value, so the caller's copy keeps its old signature. A test that edits
    // a signed manifest and wants to reach the checks behind the signature must pass it through
    // here; without that, the verdict is SignatureInvalid.
    json resigned(json manifest) const {
        test::signManifest(manifest, publisher);
        return manifest;
    }
    ManifestCheck check(const json& manifest) const {
        return checkManifest(manifest.dump(), hostVersion, fileKey);
    }

    TestSigner publisher = TestSigner::testKey();
};

TEST_F(CheckManifest, ANewerVersionGivesTheFileEntry) {
    const json manifest = offering("1.0.3");
    const ManifestCheck result = check(manifest);
    EXPECT_EQ(result.verdict, ManifestVerdict::Newer);
    EXPECT_EQ(result.version, "1.0.3");
    EXPECT_EQ(result.sha512, manifest["files"][fileKey]["sha512"]);
    EXPECT_EQ(result.signature, manifest["files"][fileKey]["signature"]);
    // The same manifest indented by four spaces still verifies, because the signature covers the
    // canonical text and not the bytes that were served.
    EXPECT_EQ(checkManifest(manifest.dump(4), hostVersion, fileKey).verdict,
              ManifestVerdict::Newer);
}

TEST_F(CheckManifest, TextThatIsNotAManifestIsAParseError) {
    json withoutVersion = offering("1.0.3");
    withoutVersion.erase("version");
    json withoutFiles = offering("1.0.3");
    withoutFiles.erase("files");
    json withoutSignature = offering("1.0.3");
    withoutSignature.erase("manifest_signature");
    const std::string good = offering("1.0.3").dump();
    // Missing members count as parse errors ahead of the signature check: the manifest without a
    // version still carries its old signature, which no longer fits, and yet the verdict is not
    // SignatureInvalid. The one without "files" is signed anew, so a valid signature does not
    // excuse the gap. The texts built on a good manifest show that nothing may follow it, that
    // comments are refused and that a lost closing brace is noticed; the last text holds a byte
    // that is not UTF-8.
    for (const std::string& text :
         {std::string("not json"), std::string("[]"), std::string("\"text\""), std::string("{}"),
          withoutVersion.dump(), resigned(withoutFiles).dump(), withoutSignature.dump(),
          good + "{}", good + " // comment", "/* comment */" + good,
          good.substr(0, good.size() - 1), std::string("{\"version\":\"\xff\"}")}) {
        EXPECT_EQ(checkManifest(text, hostVersion, fileKey).verdict, ManifestVerdict::ParseError)
            << text;
    }
}

TEST_F(CheckManifest, NestingIsBoundedBeforeAnythingIsSerialised) {
    // Wraps a string in the given number of arrays: nested(2) is [["leaf"]]. The string itself
    // adds no level.
    const auto nested = [](int depth) {
        json value = "leaf";
        for (int i = 0; i < depth; ++i) {
            value = json::array({value});
        }
        return value;
    };
    json shallow = offering("1.0.3");
    shallow["extra"] = nested(63);  // the manifest and 63 arrays: 64 levels, the most allowed
    EXPECT_EQ(check(resigned(shallow)).verdict, ManifestVerdict::Newer);
    json deep = offering("1.0.3");
    deep["extra"] = nested(64);
    // The manifest object and 64 arrays make 65 levels, one too many. It is signed correctly, so
    // only the depth can be the cause of the refusal.
    EXPECT_EQ(check(resigned(deep)).verdict, ManifestVerdict::ParseError);
}

TEST_F(CheckManifest, TheSignatureIsCheckedBeforeTheVersionIsBelieved) {
    json changed = offering("1.0.3");
    // An older version is chosen on purpose: if the version were read first, the verdict would be
    // UpToDate instead of SignatureInvalid. The manifest signed with a fresh key below uses the
    // same trick.
    changed["version"] = "1.0.1";
    EXPECT_EQ(check(changed).verdict, ManifestVerdict::SignatureInvalid);
    json extraMember = offering("1.0.3");
    extraMember["note"] = "added after signing";
    EXPECT_EQ(check(extraMember).verdict, ManifestVerdict::SignatureInvalid);
    json otherDigest = offering("1.0.3");
    // 128 zeros have the length of a SHA-512 digest in hex, so the value is well formed and only
    // the signature gives the change away.
    otherDigest["files"][fileKey]["sha512"] = std::string(128, '0');
    EXPECT_EQ(check(otherDigest).verdict, ManifestVerdict::SignatureInvalid);
    EXPECT_EQ(check(test::signedManifest(TestSigner::freshKey(), "1.0.1", {})).verdict,
              ManifestVerdict::SignatureInvalid);
    json notBase64 = offering("1.0.3");
    notBase64["manifest_signature"] = "not base64";
    EXPECT_EQ(check(notBase64).verdict, ManifestVerdict::SignatureInvalid);
    // The signature text is taken strictly: one newline after otherwise correct base64 is enough
    // to fail it.
    json signatureText = offering("1.0.3");
    signatureText["manifest_signature"] =
        signatureText["manifest_signature"].get<std::string>() + "\n";
    EXPECT_EQ(check(signatureText).verdict, ManifestVerdict::SignatureInvalid);
}

TEST_F(CheckManifest, AVersionNotNewerIsUpToDateWhateverTheFiles) {
    for (const char* version : {"1.0.2", "1.0.1", "0.9", "1.0.2.9", "garbage"}) {
        json manifest = offering(version);
        manifest["files"] = "not even an object";
        EXPECT_EQ(check(resigned(manifest)).verdict, ManifestVerdict::UpToDate) << version;
    }
}

TEST_F(CheckManifest, ANewerVersionWithoutThisHostsFileIsFileMissing) {
    json otherPlatform = offering("1.0.3");
    // The entry itself is intact but stands under another platform's key, so the lookup has to go
    // by the exact key.
    otherPlatform["files"] = {{"win/x64/host.exe", otherPlatform["files"][fileKey]}};
    EXPECT_EQ(check(resigned(otherPlatform)).verdict, ManifestVerdict::FileMissing);
    json filesArray = offering("1.0.3");
    filesArray["files"] = json::array({fileKey});
    EXPECT_EQ(check(resigned(filesArray)).verdict, ManifestVerdict::FileMissing);
}

// Members read as strings that are not strings leave as exceptions, for the main loop's
// parse error; the signature still comes first where it is readable.
TEST_F(CheckManifest, MembersOfTheWrongKindThrow) {
    // Not signed anew, because signing would replace the number with a proper signature.
    json signatureNumber = offering("1.0.3");
    signatureNumber["manifest_signature"] = 5;
    EXPECT_THROW(check(signatureNumber), nlohmann::json::exception);

    json versionNumber = offering("1.0.3");
    versionNumber["version"] = 2;
    EXPECT_THROW(check(resigned(versionNumber)), nlohmann::json::exception);
    // The same manifest without a new signature fails at the signature, before the version is read
    // as a string. So the exception can come only from a manifest the publisher signed.
    EXPECT_EQ(check(versionNumber).verdict, ManifestVerdict::SignatureInvalid)
        << "unsigned change, no throw";

    // Here "files" is an object and does hold the key, so this is not FileMissing: the entry is
    // found and then read, and the read throws. The two cases after it do the same one level
    // deeper.
    json entryText = offering("1.0.3");
    entryText["files"][fileKey] = "entry";
    EXPECT_THROW(check(resigned(entryText)), nlohmann::json::exception);
    json noDigest = offering("1.0.3");
    noDigest["files"][fileKey].erase("sha512");
    EXPECT_THROW(check(resigned(noDigest)), nlohmann::json::exception);
    json signatureOfEntryNumber = offering("1.0.3");
    signatureOfEntryNumber["files"][fileKey]["signature"] = 1;
    EXPECT_THROW(check(resigned(signatureOfEntryNumber)), nlohmann::json::exception);
}

}  // namespace
}  // namespace zolvane
