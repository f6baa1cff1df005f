/*
 * Builds the DER values of two signed attributes and lays out the provider records that point at
 * them. Small encoders turn a tag and content, a dotted OID and a time into DER strings, and make
 * nests their results from the inside out around a hash of the certificate. The finished bytes
 * stay in the object, where the records refer to them and heldBy later compares them with what a
 * decoded message carries. So make has to succeed before the records or heldBy are used.
 */
#include "crypto/cosigner_attributes.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "crypto/algorithms.h"
#include "crypto/crypto.h"
#include "crypto/provider_results.h"
#include "crypto/signer_form.h"
#include "errors/error_reply.h"
#include "provider/crypto_pro_api.h"

namespace zolvane {
namespace {

using json = nlohmann::json;

constexpr char SIGNING_TIME_OID[] = "1.2.840.113549.1.9.5";
constexpr char SIGNING_CERTIFICATE_V2_OID[] = "1.2.840.113549.1.9.16.2.47";

constexpr unsigned char TAG_INTEGER = 0x02;
constexpr unsigned char TAG_OCTET_STRING = 0x04;
constexpr unsigned char TAG_NULL = 0x05;
constexpr unsigned char TAG_OID = 0x06;
constexpr unsigned char TAG_UTC_TIME = 0x17;
constexpr unsigned char TAG_GENERALIZED_TIME = 0x18;
constexpr unsigned char TAG_SEQUENCE = 0x30;
// GeneralName's directoryName: [4], explicit, since Name is a CHOICE.
constexpr unsigned char TAG_DIRECTORY_NAME = 0xA4;

// Wraps content in a DER tag and length. Lengths below 128 take one byte; longer ones take a count
// byte with the high bit set, then the length in big-endian order. A content of 300 bytes gets 82
// 01 2C after its tag, and one of 200 bytes gets 81 C8.
std::string item(unsigned char tag, std::string_view content) {
    std::string out(1, static_cast<char>(tag));
    const std::size_t length = content.size();
    if (length < 0x80) {
        out += static_cast<char>(length);
    } else {
        std::string octets;
        // Peeling off the low byte and inserting it in front gives the fewest octets possible, as
        // DER requires.
        for (std::size_t rest = length; rest != 0; rest >>= 8) {
            octets.insert(octets.begin(), static_cast<char>(rest & 0xFF));
        }
        out += static_cast<char>(0x80 | octets.size());
        out += octets;
    }
    out.append(content);
    return out;
}

// The view copies nothing, so it is good only while the blob's memory is.
std::string_view viewOf(const CRYPTOAPI_BLOB& blob) {
    return {reinterpret_cast<const char*>(blob.pbData), blob.cbData};
}

// The OBJECT IDENTIFIER of dotted text such as the hash OIDs of the algorithm table; nothing
// for text that is not one.
std::optional<std::string> oidItem(std::string_view text) {
    std::string content;
    unsigned long first = 0;
    std::size_t arc = 0;
    while (!text.empty()) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        unsigned long value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // An empty part, a number too large for the type and trailing characters such as the x in
        // 12x all refuse the text.
        if (part.empty() || error != std::errc() || end != part.data() + part.size()) {
            return std::nullopt;
        }
        if (arc == 0) {
            if (value > 2) return std::nullopt;
            first = value;
        } else {
            // The first two arcs share one number, so 1.2 becomes 1 * 40 + 2 = 42, the single byte
            // 2A. Nothing is written for the first arc alone.
            if (arc == 1) value += first * 40;
            // The last byte keeps its high bit clear to end the number, and every byte put in
            // front has it set. For 840 that is 6 * 128 + 72, giving 86 48; a zero still yields
            // one byte.
            std::string base128(1, static_cast<char>(value & 0x7F));
            for (value >>= 7; value != 0; value >>= 7) {
                base128.insert(base128.begin(), static_cast<char>(0x80 | (value & 0x7F)));
            }
            content += base128;
        }
        ++arc;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    // Empty text never enters the loop and ends here too, which is how a key algorithm missing
    // from the table is noticed in make.
    if (arc < 2) return std::nullopt;
    return item(TAG_OID, content);
}

// UTCTime for the years 1950 to 2049 and GeneralizedTime outside them, as CMS asks of a
// signing time.
std::optional<std::string> timeItem(std::time_t now) {
    std::tm parts{};
    // The trailing Z in both formats means UTC, so the time must be broken down as UTC and not as
    // local time.
    if (gmtime_r(&now, &parts) == nullptr) return std::nullopt;
    const int year = parts.tm_year + 1900;
    const bool utc = year >= 1950 && year < 2050;
    char text[32];
    const int length =
        utc ? std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", year % 100,
                            parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                            parts.tm_sec)
            : std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", year, parts.tm_mon + 1,
                            parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) return std::nullopt;
    return item(utc ? TAG_UTC_TIME : TAG_GENERALIZED_TIME,
                std::string_view(text, static_cast<std::size_t>(length)));
}

// The certificate's DER hashed with `algorithm` through the provider.
std::optional<json> hashCertificate(HCRYPTPROV context, ALG_ID algorithm,
                                    PCCERT_CONTEXT certificate, std::string& out) {
    CryptoProApi& api = cryptoApi();
    HHashGuard hash;
    if (!api.CryptCreateHash(context, algorithm, 0, 0, hash.put())) {
        return providerFailure(ErrorCode::CREATE_HASH);
    }
    // The parameter set governs how the data is hashed, so it has to be in place before the first
    // byte goes in.
    if (algorithm == CALG_GR3411 &&
        !api.CryptSetHashParam(hash.get(), HP_OID,
                               reinterpret_cast<const BYTE*>(GOST94_CRYPTOPRO_PARAMSET), 0)) {
        return providerFailure(ErrorCode::SET_HASH_PARAM);
    }
    if (!api.CryptHashData(hash.get(), certificate->pbCertEncoded, certificate->cbCertEncoded, 0)) {
        return providerFailure(ErrorCode::HASH_DATA);
    }
    ProviderBuffer value;
    DWORD length = 0;
    if (!Crypto::GetHashValue(hash.get(), value, length)) {
        return providerFailure(ErrorCode::GET_HASH_VALUE);
    }
    // The length is passed explicitly because a hash value may contain zero bytes.
    out.assign(reinterpret_cast<const char*>(value.get()), length);
    return std::nullopt;
}

}  // namespace

std::optional<json> CosignerAttributes::make(HCRYPTPROV context, PCCERT_CONTEXT certificate) {
    const CERT_INFO* info = certificate->pCertInfo;
    const char* keyOid = info->SubjectPublicKeyInfo.Algorithm.pszObjId;
    // The OID named in the attribute and the algorithm used for hashing below are looked up with
    // the same key OID, so that the two agree.
    const auto hashOid = oidItem(GetHashAlgorithmOIDByPubliKeyAlgorithm(keyOid));
    const auto now = timeItem(std::time(nullptr));
    // A key the table does not know has no hash to name: the provider would refuse its signer.
    if (!hashOid || !now) return errorReply(ErrorCode::ADD_SIGNER);
    std::string certificateHash;
    if (auto failure = hashCertificate(context, GetHashAlgorithmByPubliKeyAlgorithm(keyOid),
                                       certificate, certificateHash)) {
        return failure;
    }
    // The provider's serial number is the INTEGER's content octets, least significant first.
    const std::string_view serial = viewOf(info->SerialNumber);
    // Stored octets 03 02 01 are written as 01 02 03. A leading zero that keeps the number
    // positive is already among them, so none is added.
    const std::string serialContent(serial.rbegin(), serial.rend());
    const std::string issuerSerial =
        item(TAG_SEQUENCE, item(TAG_SEQUENCE, item(TAG_DIRECTORY_NAME, viewOf(info->Issuer))) +
                               item(TAG_INTEGER, serialContent));
    const std::string certificateId =
        item(TAG_SEQUENCE, item(TAG_SEQUENCE, *hashOid + item(TAG_NULL, "")) +
                               item(TAG_OCTET_STRING, certificateHash) + issuerSerial);
    // The members change only from here on, so a failed call leaves the object as it was.
    values_[0] = *now;
    // The outer sequence is the attribute value and the inner one its list of certificate
    // identifiers, here with a single entry.
    values_[1] = item(TAG_SEQUENCE, item(TAG_SEQUENCE, certificateId));

    const char* oids[COUNT] = {SIGNING_TIME_OID, SIGNING_CERTIFICATE_V2_OID};
    for (DWORD i = 0; i < COUNT; ++i) {
        // These pointers lead into the strings' own buffers, so the values must not be changed
        // once the records are built.
        blobs_[i].cbData = static_cast<DWORD>(values_[i].size());
        blobs_[i].pbData = reinterpret_cast<BYTE*>(values_[i].data());
        // The provider only reads the OID; the record's member is not const in the published form.
        records_[i].pszObjId = const_cast<char*>(oids[i]);
        records_[i].cValue = 1;
        records_[i].rgValue = &blobs_[i];
    }
    return std::nullopt;
}

bool CosignerAttributes::heldBy(HCRYPTMSG message, DWORD index) const {
    // The comparison is byte for byte on the whole encoded value, so a signer carrying a different
    // signing time does not match even if its certificate is the same.
    for (DWORD i = 0; i < COUNT; ++i) {
        if (signedAttributeOf(message, index, records_[i].pszObjId) != values_[i]) return false;
    }
    return true;
}

}  // namespace zolvane
