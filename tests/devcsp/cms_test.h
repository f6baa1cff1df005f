// What the message and CAdES tests share: libcades.so loaded beside libcapi20.so as the host
// loads it, the published codes the tests expect (written out here, apart from the library),
// a signer opened the way the host opens one, the host's own verification walk, and the
// openssl command line as the independent judge of what devcsp signs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cades_api.h"
#include "devcsp_test.h"

inline constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
inline constexpr DWORD kMsgError = 0x80091001;        // CRYPT_E_MSG_ERROR
inline constexpr DWORD kInvalidMsgType = 0x80091004;  // CRYPT_E_INVALID_MSG_TYPE
inline constexpr DWORD kHashValue = 0x80091007;       // CRYPT_E_HASH_VALUE
inline constexpr DWORD kInvalidIndex = 0x80091008;    // CRYPT_E_INVALID_INDEX
inline constexpr DWORD kControlType = 0x8009100C;     // CRYPT_E_CONTROL_TYPE
inline constexpr const char* kDataOid = "1.2.840.113549.1.7.1";

void releaseMessage(HCRYPTMSG message);
using MsgGuard = Guard<HCRYPTMSG, releaseMessage>;

// A key algorithm as the admin tool, the interface and the openssl command name it.
struct Algorithm {
    std::string tool;
    const char* hashOid;
    std::string opensslDigest;
    std::string botanHash;
    std::size_t hashSize;
};
const std::vector<Algorithm>& algorithms();

// A container opened with its PIN and the certificate bound to its key, as a context.
struct Signer {
    ProvGuard prov;
    CertGuard cert;
    Bytes certDer;
};

class CmsTest : public DevcspTest {
protected:
    // A CA "Root" and, for each algorithm, a container named after it with a certificate
    // from that CA.
    void makeSignerPerAlgorithm();
    void openSigner(Signer& signer, const std::string& container, const std::string& pin = "");
    // The basic signer record the host builds: AT_KEYEXCHANGE, no attributes.
    static CMSG_SIGNER_ENCODE_INFO signerRecord(const Signer& signer, const char* hashOid);
    // A message with one signer and its certificate, made through CryptMsgOpenToEncode; empty,
    // with the test failed, when the provider refuses.
    Bytes encode(const Signer& signer, const char* hashOid, const Bytes& content, bool detached);

    // Two-call reads of a message parameter, and 32-bit counts.
    Bytes param(HCRYPTMSG message, DWORD type, DWORD index = 0);
    DWORD count(HCRYPTMSG message, DWORD type);
    // Opens a message to decode and feeds it, then the content when it is detached.
    void decode(MsgGuard& message, const Bytes& encoded, const std::optional<Bytes>& content);

    // The host's walk over a decoded message: its certificates into a memory store, and for
    // each signer its certificate found there by CMSG_SIGNER_CERT_ID_PARAM and the signature
    // checked with CMSG_CTRL_VERIFY_SIGNATURE_EX. 0 for a good signer, else the failing code.
    std::vector<DWORD> verifySigners(const Bytes& encoded, const std::optional<Bytes>& content);

    // Files in the test's home for the openssl command line.
    std::filesystem::path file(const std::string& name, const Bytes& bytes);
    std::filesystem::path containerKey(const std::string& container);
    std::filesystem::path certificatePem(const std::string& container);
    ProgramResult openssl(const std::vector<std::string>& args);
    // `openssl cms -verify -engine gost -binary -noverify`, given the content when detached.
    bool opensslVerifies(const Bytes& encoded, const std::optional<Bytes>& content);
    // `openssl cms -sign -engine gost -binary` with the container's key and certificate.
    Bytes opensslSign(const std::string& container, const std::string& digest, const Bytes& content,
                      const std::vector<std::string>& options);
};
