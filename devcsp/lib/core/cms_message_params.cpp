// CryptMsgGetParam: what the interface reads of a message, in the two-call pattern.
#include <cstring>

#include "devcsp/lib/core/cms_attributes.h"
#include "devcsp/lib/core/cms_message.h"
#include "devcsp/lib/core/msg_codes.h"
#include "devcsp/lib/core/output.h"

namespace devcsp {
namespace {

// A CERT_ID followed, in the same buffer, by the bytes its blobs point to.
Status putCertId(const SignerId& id, void* data, DWORD* size) {
    // The size covers the record and the bytes behind it: an issuer of 100 bytes and a serial
    // number of 8 need sizeof(CERT_ID) + 108. A null buffer gets just this size, and a short one
    // gets it with ERROR_MORE_DATA and is left unwritten.
    const std::size_t needed = sizeof(CERT_ID) + id.first.size() + id.second.size();
    if (data == nullptr) {
        *size = static_cast<DWORD>(needed);
        return kOk;
    }
    if (*size < needed) {
        *size = static_cast<DWORD>(needed);
        return ERROR_MORE_DATA;
    }
    auto* base = static_cast<BYTE*>(data);
    BYTE* next = base + sizeof(CERT_ID);
    // Copies the bytes to the next free place and returns a blob pointing there. The pointers lead
    // into the caller's buffer, so they stop being valid if the caller moves the record elsewhere.
    auto place = [&next](const Bytes& bytes) -> CRYPTOAPI_BLOB {
        if (bytes.empty()) {
            return {0, nullptr};
        }
        BYTE* at = next;
        std::memcpy(at, bytes.data(), bytes.size());
        next += bytes.size();
        return {static_cast<DWORD>(bytes.size()), at};
    };
    CERT_ID record{};
    record.dwIdChoice = id.choice;
    if (id.choice == CERT_ID_ISSUER_SERIAL_NUMBER) {
        record.IssuerSerialNumber.Issuer = place(id.first);
        record.IssuerSerialNumber.SerialNumber = place(id.second);
    } else {
        record.KeyId = place(id.first);
    }
    // The record is built in a local and copied as bytes, so the caller's buffer needs no
    // particular alignment.
    std::memcpy(base, &record, sizeof record);
    *size = static_cast<DWORD>(needed);
    return kOk;
}

}  // namespace

Status Message::getParam(DWORD type, DWORD index, void* data, DWORD* size) {
    if (size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::lock_guard lock(mutex_);
    if (der_.empty()) {
        return kMsgError;
    }
    auto* out = static_cast<BYTE*>(data);
    // Encoding: the signed message itself; decoding: the content it carries.
    if ((type == CMSG_CONTENT_PARAM && encoding_) || type == CMSG_ENCODED_MESSAGE) {
        return putBytes(der_, out, size);
    }
    CMS_ContentInfo* cms = nullptr;
    if (const Status status = decoded(cms); status != kOk) {
        return status;
    }
    switch (type) {
        case CMSG_CONTENT_PARAM: {
            const auto carriedContent = carried();
            return carriedContent ? putBytes(*carriedContent, out, size) : CRYPT_E_NOT_FOUND;
        }
        case CMSG_CERT_COUNT_PARAM:
            return putDword(static_cast<DWORD>(messageCertificates(cms).size()), out, size);
        case CMSG_CERT_PARAM: {
            const auto certificates = messageCertificates(cms);
            if (index >= certificates.size()) {
                return kInvalidIndex;
            }
            const auto der = certificateDer(certificates[index].get());
            return der ? putBytes(*der, out, size) : NTE_FAIL;
        }
        case CMSG_SIGNER_COUNT_PARAM:
            return putDword(signerCount(cms), out, size);
        case CMSG_SIGNER_CERT_ID_PARAM: {
            CMS_SignerInfo* signer = nullptr;
            if (const Status status = signerAt(cms, index, signer); status != kOk) {
                return status;
            }
            SignerId id;
            if (const Status status = signerIdOf(signer, id); status != kOk) {
                return status;
            }
            return putCertId(id, data, size);
        }
        case CMSG_SIGNER_AUTH_ATTR_PARAM:
        case CMSG_SIGNER_UNAUTH_ATTR_PARAM: {
            CMS_SignerInfo* signer = nullptr;
            if (const Status status = signerAt(cms, index, signer); status != kOk) {
                return status;
            }
            return putAttributes(signer, type == CMSG_SIGNER_AUTH_ATTR_PARAM, data, size);
        }
        default:
            return NTE_BAD_TYPE;
    }
}

}  // namespace devcsp
