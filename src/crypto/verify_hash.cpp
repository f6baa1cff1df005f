// "verify-hash" and "verify-simple-sign": a CAdES-BES signature checked against a hash value
// computed elsewhere, signer by signer, and a bare signature value checked against data with
// the public key of a given certificate. Also the names of CAdES verification statuses and the
// text of a signing time.
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "crypto/algorithms.h"
#include "crypto/crypto.h"
#include "crypto/provider_results.h"
#include "crypto/signature_form.h"
#include "crypto/signer_form.h"
#include "encoding/base64.h"
#include "encoding/hex.h"
#include "errors/error_reply.h"
#include "provider/crypto_pro_api.h"

namespace zolvane {
namespace {

// Indexed by status; 0 is success and has no name of its own.
constexpr std::array<std::string_view, 15> kCadesStatusNames{
    "UNKNOWN_ERROR",
    "INVALID_REFS_AND_VALUES",
    "SIGNER_NOT_FOUND",
    "NO_VALID_SIGNATURE_TIMESTAMP",
    "REFS_AND_VALUES_NO_MATCH",
    "NO_CHAIN",
    "END_CERT_REVOCATION",
    "CHAIN_CERT_REVOCATION",
    "BAD_SIGNATURE",
    "NO_VALID_CADES_C_TIMESTAMP",
    "BAD_POLICY",
    "UNSUPPORTED_ATTRIBUTE",
    "FAILED_POLICY",
    "ECONTENTTYPE_NO_MATCH",
    "NO_VALID_ARCHIVE_TIMESTAMP",
};

// Every hash is declared to the CAdES library as GOST R 34.11-2012 256-bit, whatever its
// length: the library compares it with the signed message digest, which names its own.
constexpr char kDeclaredHashOid[] = "1.2.643.7.1.1.2.2";

const BYTE* bytesOf(const std::string& text) { return reinterpret_cast<const BYTE*>(text.data()); }

struct VerificationInfoDeleter {
    void operator()(CADES_VERIFICATION_INFO* info) const noexcept {
        cryptoApi().CadesFreeVerificationInfo(info);
    }
};
using VerificationInfoOwner = std::unique_ptr<CADES_VERIFICATION_INFO, VerificationInfoDeleter>;

// The record layouts have padding that some releases of the library read as flags.
template <typename Record>
void zeroFill(Record& record) {
    std::memset(&record, 0, sizeof record);
}

// What a long-term signer adds to its object: the form, and the time-stamp's time, authority
// and verdict. A CAdES-BES signer's object stays as it always was.
void addLongTermMembers(nlohmann::json& signer, const SignerForm& form,
                        const CADES_VERIFICATION_INFO* info) {
    if (form.cadesType == CADES_BES) return;
    signer["form"] = cadesTypeName(form.cadesType);
    const bool timestampRead = info != nullptr && info->pSignatureTimeStampTime != nullptr;
    if (timestampRead) {
        signer["timestamp_time"] = FileTimeToString(*info->pSignatureTimeStampTime);
    }
    signer["timestamp_valid"] =
        timestampRead && info->dwStatus != CADES_VERIFY_NO_VALID_SIGNATURE_TIMESTAMP;
    if (const auto authority = timestampAuthorityOf(form.timestampToken)) {
        signer["tsa"] = *authority;
    }
    // Whether the embedded certificates and revocation values, and the time-stamp over their
    // references, hold: only a signer that checks out in full says so.
    if (form.cadesType == CADES_X_LONG_TYPE_1) {
        signer["revocation_valid"] = info != nullptr && info->dwStatus == CADES_VERIFY_SUCCESS;
    }
}

// One signer's object. What the library did not name (certificate, signing time) is left out
// rather than filled with a placeholder a page could take for real data.
nlohmann::json signerVerdict(DWORD index, BOOL verified, const CADES_VERIFICATION_INFO* info) {
    nlohmann::json signer = nlohmann::json::object();
    signer["index"] = index;
    signer["valid"] = false;
    if (info == nullptr) return signer;
    signer["valid"] = verified != 0 && info->dwStatus == CADES_VERIFY_SUCCESS;
    if (info->pSignerCert != nullptr) {
        signer["cert"] =
            base64_encode(info->pSignerCert->pbCertEncoded, info->pSignerCert->cbCertEncoded);
    }
    if (info->pSigningTime != nullptr) signer["time"] = FileTimeToString(*info->pSigningTime);
    if (info->dwStatus != CADES_VERIFY_SUCCESS)
        signer["error"] = verifyErrorToString(info->dwStatus);
    return signer;
}

}  // namespace

std::string verifyErrorToString(DWORD status) {
    return std::string(status < kCadesStatusNames.size() ? kCadesStatusNames[status]
                                                         : kCadesStatusNames[0]);
}

std::string FileTimeToString(FILETIME time) {
    SYSTEMTIME fields{};
    if (!cryptoApi().FileTimeToSystemTime(&time, &fields)) return "";
    // Room for any six WORD fields (up to 5 digits each), the 5 separators and the terminating
    // zero, so that a provider's out-of-range field is printed whole rather than cut.
    std::array<char, 36> text{};
    std::snprintf(text.data(), text.size(), "%04u-%02u-%02uT%02u:%02u:%02u", unsigned{fields.wYear},
                  unsigned{fields.wMonth}, unsigned{fields.wDay}, unsigned{fields.wHour},
                  unsigned{fields.wMinute}, unsigned{fields.wSecond});
    return text.data();
}

namespace {

// The records CadesVerifyHash is called with, for one form at a time.
struct CadesVerifyRecords {
    CRYPT_VERIFY_MESSAGE_PARA verifyPara;
    CADES_VERIFICATION_PARA cadesPara;
    CADES_VERIFY_MESSAGE_PARA para;
    char hashOid[sizeof kDeclaredHashOid];
    CRYPT_ALGORITHM_IDENTIFIER hashAlgorithm{};

    CadesVerifyRecords() {
        zeroFill(verifyPara);
        verifyPara.cbSize = sizeof verifyPara;
        verifyPara.dwMsgAndCertEncodingType = ENCODING_TYPE;
        zeroFill(cadesPara);
        cadesPara.dwSize = sizeof cadesPara;
        cadesPara.dwCadesType = CADES_BES;
        zeroFill(para);
        para.dwSize = sizeof para;
        para.pVerifyMessagePara = &verifyPara;
        para.pCadesVerifyPara = &cadesPara;
        std::memcpy(hashOid, kDeclaredHashOid, sizeof hashOid);
        hashAlgorithm.pszObjId = hashOid;
    }
    CadesVerifyRecords(const CadesVerifyRecords&) = delete;
    CadesVerifyRecords& operator=(const CadesVerifyRecords&) = delete;

    // Signer `index` of the message `der` checked by the library as `form` against `hash`.
    BOOL verify(const std::string& der, DWORD index, const std::string& hash,
                const SignerForm& form, CADES_VERIFICATION_INFO** received) {
        cadesPara.dwCadesType = form.cadesType;
        return cryptoApi().CadesVerifyHash(
            &para, index, bytesOf(der), static_cast<DWORD>(der.size()), bytesOf(hash),
            static_cast<DWORD>(hash.size()), &hashAlgorithm, received);
    }
};

}  // namespace

void addLongTermVerdict(nlohmann::json& signer, const SignerForm& form, const std::string& der,
                        DWORD index, const std::string& digest) {
    CadesVerifyRecords records;
    CADES_VERIFICATION_INFO* received = nullptr;
    const BOOL verified = records.verify(der, index, digest, form, &received);
    const VerificationInfoOwner info(received);
    addLongTermMembers(signer, form, info.get());
    if (verified && info != nullptr && info->dwStatus == CADES_VERIFY_SUCCESS) return;
    signer["valid"] = false;
    signer["error"] = verifyErrorToString(info == nullptr ? 0 : info->dwStatus);
}

nlohmann::json Crypto::VerifySignHash(const std::string& hash, const std::string& signature) const {
    CryptoProApi& api = cryptoApi();
    if (!api.cspAvailable() || !api.cadesAvailable()) return errorReply(ErrorCode::CSP_INIT);
    if (!isCompleteBase64(signature)) return errorReply(ErrorCode::INVALID_SIGNATURE_BASE64);

    CadesVerifyRecords records;
    HProvGuard context;
    if (!AcquireVerificationContext(context)) return errorReply(ErrorCode::CSP_INIT);
    const std::string der = base64_decode(signature);
    // Not valid hexadecimal gives an empty hash; the library gives the verdict on it.
    const std::string hashBytes = hex_decode(hash);

    HMsgGuard message(
        api.CryptMsgOpenToDecode(ENCODING_TYPE, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr));
    if (!message) return errorReply(ErrorCode::MSG_OPEN);
    if (!UpdateMessage(message.get(), der, true)) return errorReply(ErrorCode::MSG_UPDATE);
    DWORD signers = 0;
    DWORD size = sizeof signers;
    if (!api.CryptMsgGetParam(message.get(), CMSG_SIGNER_COUNT_PARAM, 0, &signers, &size)) {
        return errorReply(ErrorCode::SIGNER_COUNT);
    }

    nlohmann::json results = nlohmann::json::array();
    for (DWORD index = 0; index < signers; ++index) {
        // A signer is checked as the form it has, so that its time-stamp is looked at too.
        const SignerForm form = signerFormOf(message.get(), index);
        CADES_VERIFICATION_INFO* received = nullptr;
        const BOOL verified = records.verify(der, index, hashBytes, form, &received);
        const VerificationInfoOwner info(received);
        nlohmann::json verdict = signerVerdict(index, verified, info.get());
        addLongTermMembers(verdict, form, info.get());
        results.push_back(std::move(verdict));
    }
    return CreateSuccessResponse(std::move(results));
}

nlohmann::json Crypto::VerifySimpleSign(const std::string& certificate, Base64Input& data,
                                        const std::string& signature) const {
    CryptoProApi& api = cryptoApi();
    if (!api.cspAvailable()) return errorReply(ErrorCode::CSP_INIT);
    // A text the decoder would cut short is refused before anything is verified in part.
    if (!isCompleteBase64(certificate)) return errorReply(ErrorCode::INVALID_CERTIFICATE);
    if (!data.isComplete()) return errorReply(ErrorCode::INVALID_DATA_BASE64);
    if (!isCompleteBase64(signature)) return errorReply(ErrorCode::INVALID_SIGNATURE_BASE64);

    const CertContextGuard signer(CreateCertificateContextFromBase64(certificate));
    if (!signer) return providerFailure(ErrorCode::INVALID_CERTIFICATE);
    HProvGuard context;
    if (!AcquireVerificationContext(context)) return providerFailure(ErrorCode::CSP_INIT);
    CERT_PUBLIC_KEY_INFO& publicKey = signer.get()->pCertInfo->SubjectPublicKeyInfo;
    HKeyGuard key;
    if (!api.CryptImportPublicKeyInfo(context.get(), ENCODING_TYPE, &publicKey, key.put())) {
        return providerFailure(ErrorCode::IMPORT_PUBLIC_KEY);
    }
    const ALG_ID algorithm = GetHashAlgorithmByPubliKeyAlgorithm(publicKey.Algorithm.pszObjId);
    HHashGuard hash;
    if (!api.CryptCreateHash(context.get(), algorithm, 0, 0, hash.put())) {
        return providerFailure(ErrorCode::CREATE_HASH);
    }
    if (algorithm == CALG_GR3411 &&
        !api.CryptSetHashParam(hash.get(), HP_OID,
                               reinterpret_cast<const BYTE*>(GOST94_CRYPTOPRO_PARAMSET), 0)) {
        return providerFailure(ErrorCode::SET_HASH_PARAM);
    }
    if (!HashDecoded(hash.get(), data)) return providerFailure(ErrorCode::HASH_DATA);
    // In the provider's byte order, exactly as received: nothing is reversed here.
    const std::string value = base64_decode(signature);
    if (!api.CryptVerifySignatureA(hash.get(), bytesOf(value), static_cast<DWORD>(value.size()),
                                   key.get(), nullptr, 0)) {
        return providerFailure(ErrorCode::VERIFY_SIGNATURE);
    }
    return CreateSuccessResponse(nlohmann::json::object());
}

}  // namespace zolvane
