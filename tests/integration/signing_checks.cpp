#include "integration/signing_checks.h"

#include <botan/base64.h>
#include <botan/hash.h>
#include <botan/pubkey.h>
#include <botan/x509_key.h>
#include <openssl/cms.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>

#include "support/devcsp_home.h"
#include "support/file_checks.h"
#include "support/run_command.h"

namespace zolvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct CmsDeleter {
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
// CMS_get1_certs hands over a new stack with a reference to each certificate, so both the elements
// and the stack have to be released.
struct CertStackDeleter {
    void operator()(STACK_OF(X509) * certs) const { sk_X509_pop_free(certs, X509_free); }
};
struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};

// Borrows the string's buffer: the pointer is good only while `text` lives and stays unchanged.
const unsigned char* bytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The certificate's SubjectPublicKeyInfo, DER, as OpenSSL cuts it out.
std::string publicKeyInfoOf(const std::string& certificateDer) {
    // d2i_X509 moves the pointer it is given past what it read, so it gets a local one.
    const unsigned char* in = bytesOf(certificateDer);
    const std::unique_ptr<X509, X509Deleter> cert(
        d2i_X509(nullptr, &in, static_cast<long>(certificateDer.size())));
    if (cert == nullptr) return {};
    // Starting from null makes OpenSSL allocate the buffer, which is why it is copied out and
    // released with OPENSSL_free below.
    unsigned char* out = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &out);
    if (length <= 0) return {};
    std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
    OPENSSL_free(out);
    return der;
}

}  // namespace

std::string toBase64(const std::string& bytes) {
    return Botan::base64_encode(bytesOf(bytes), bytes.size());
}

// Botan throws on malformed text, so a reply that is not Base64 fails the test instead of giving
// shortened bytes.
std::string fromBase64(const std::string& text) {
    const Botan::secure_vector<uint8_t> bytes = Botan::base64_decode(text);
    return std::string(bytes.begin(), bytes.end());
}

// Returns nothing for bytes that do not parse as CMS and for CMS of a type other than SignedData.
std::optional<CmsShape> cmsShape(const std::string& der) {
    const unsigned char* in = bytesOf(der);
    const std::unique_ptr<CMS_ContentInfo, CmsDeleter> cms(
        d2i_CMS_ContentInfo(nullptr, &in, static_cast<long>(der.size())));
    if (cms == nullptr || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        return std::nullopt;
    CmsShape shape;
    shape.signers = sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get()));
    // Null when the message carries no certificates, hence the zero below. The signer list above
    // is a get0 result that stays owned by `cms` and is not freed.
    const std::unique_ptr<STACK_OF(X509), CertStackDeleter> certs(CMS_get1_certs(cms.get()));
    shape.certificates = certs != nullptr ? sk_X509_num(certs.get()) : 0;
    shape.detached = CMS_is_detached(cms.get()) == 1;
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    // A detached message has no octet string here, and `content` stays empty.
    if (content != nullptr && *content != nullptr) {
        shape.content.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)),
                             static_cast<std::size_t>(ASN1_STRING_length(*content)));
    }
    return shape;
}

std::string botanHash(const std::string& algorithm, const std::string& data) {
    const auto hash = Botan::HashFunction::create_or_throw(algorithm);
    const auto digest = hash->process(bytesOf(data), data.size());
    return std::string(digest.begin(), digest.end());
}

bool botanVerifiesRaw(const std::string& certificateDer, const std::string& digest,
                      const std::string& signature) {
    const std::string info = publicKeyInfoOf(certificateDer);
    // An unreadable certificate counts as "does not verify".
    if (info.empty()) return false;
    const std::vector<uint8_t> infoBytes(info.begin(), info.end());
    const std::unique_ptr<Botan::Public_Key> key(Botan::X509::load_key(infoBytes));
    // Botan takes the CMS order; the provider hands out its reversal.
    const std::vector<uint8_t> cmsOrder(signature.rbegin(), signature.rend());
    // "Raw" makes Botan take the input as the finished digest and not hash it again. The signature
    // was reversed before: bytes 01 02 03 go in as 03 02 01.
    Botan::PK_Verifier verifier(*key, "Raw");
    return verifier.verify_message(bytesOf(digest), digest.size(), cmsOrder.data(),
                                   cmsOrder.size());
}

json SigningTest::askOnce(const json& request, const std::string& faults, const fs::path& binary) {
    return askInTurn({request}, faults, binary).at(0);
}

std::vector<json> SigningTest::askInTurn(const std::vector<json>& requests,
                                         const std::string& faults, const fs::path& binary) {
    HostOptions options;
    if (!faults.empty()) options.env.emplace_back("DEVCSP_FAULTS", faults);
    HostProcess host(binary, dir.path(), options);
    std::vector<json> replies;
    for (const json& request : requests) replies.push_back(host.call(request));
    host.closeInput();
    EXPECT_EQ(host.waitExit(), 0) << host.stderrText();
    EXPECT_TRUE(providerObjectsAllReleased(dir.path()));
    return replies;
}

void SigningTest::createContainer(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> command{"container", "create", name};
    command.insert(command.end(), args.begin(), args.end());
    mustRunDevcsp(dir.path(), command);
}

std::string SigningTest::certificateDer(const std::string& name) {
    std::string text = mustRunDevcsp(dir.path(), {"cert", name});
    // The tool's text is stripped of line breaks and other white space before decoding. The lambda
    // takes unsigned char because isspace is undefined for negative values.
    text.erase(
        std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }),
        text.end());
    return fromBase64(text);
}

fs::path SigningTest::writeFile(const std::string& name, const std::string& bytes) {
    const fs::path path = dir.path() / name;
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a command reads it.
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::optional<std::string> SigningTest::opensslVerify(const std::string& der,
                                                      const std::optional<std::string>& content) {
    // "-noverify" skips the certificate chain but not the signatures, and "-binary" keeps openssl
    // from translating line ends in the content.
    std::vector<std::string> argv{"openssl",
                                  "cms",
                                  "-verify",
                                  "-engine",
                                  "gost",
                                  "-binary",
                                  "-noverify",
                                  "-inform",
                                  "DER",
                                  "-in",
                                  writeFile("message.der", der).string(),
                                  "-out",
                                  (dir.path() / "verified.bin").string()};
    if (content) {
        argv.push_back("-content");
        argv.push_back(writeFile("content.bin", *content).string());
    }
    const CommandResult result = runCommand(argv, dir.path());
    // A refused signature and any other openssl failure look the same to the caller.
    if (result.status != 0) return std::nullopt;
    return contentOf(dir.path() / "verified.bin");
}

std::string SigningTest::opensslStreebog256(const std::string& bytes) {
    const CommandResult result = runCommand({"openssl", "dgst", "-engine", "gost", "-md_gost12_256",
                                             "-r", writeFile("digest-input.bin", bytes).string()},
                                            dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    // With "-r" the line is the digest, a space and the file name, so the text up to the first
    // space is the hex.
    std::string hex = result.out.substr(0, result.out.find(' '));
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    return hex;
}

}  // namespace zolvane::test
