/*
 * Copies a signer's signed or unsigned attributes out of OpenSSL into one CryptoAPI block in the
 * caller's buffer. putAttributes has readAttributes gather the OID texts and DER values first,
 * adds up the space they take, and only then writes, so a buffer that is too small is left
 * untouched. The pointers in the block point into that same buffer, so a bytewise copy of it would
 * still refer to the first one.
 */
#include "devcsp/lib/core/cms_attributes.h"

#include <openssl/err.h>

#include <cstring>
#include <string>
#include <vector>

#include "devcsp/common/ossl_ptr.h"
#include "devcsp/lib/core/der.h"
#include "devcsp/lib/core/msg_codes.h"

namespace devcsp {
namespace {

struct Attribute {
    std::string oid;
    std::vector<Bytes> values;
};

Status readAttributes(CMS_SignerInfo* signer, bool signedOnes, std::vector<Attribute>& out) {
    const int count =
        signedOnes ? CMS_signed_get_attr_count(signer) : CMS_unsigned_get_attr_count(signer);
    for (int i = 0; i < count; ++i) {
        X509_ATTRIBUTE* attribute =
            signedOnes ? CMS_signed_get_attr(signer, i) : CMS_unsigned_get_attr(signer, i);
        char oid[128];
        const int length =
            attribute == nullptr
                ? -1
                : OBJ_obj2txt(oid, sizeof oid, X509_ATTRIBUTE_get0_object(attribute), 1);
        // OBJ_obj2txt returns the full length of the text even when it had to cut it, so 128 or
        // more means a truncated OID, and the whole read fails.
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof oid) {
            return NTE_FAIL;
        }
        Attribute read{oid, {}};
        for (int j = 0; j < X509_ATTRIBUTE_count(attribute); ++j) {
            unsigned char* der = nullptr;
            const int size = i2d_ASN1_TYPE(X509_ATTRIBUTE_get0_type(attribute, j), &der);
            // i2d_ASN1_TYPE allocated this buffer; the owner frees it on the failure return as
            // well as after the copy.
            const OsslBuffer<unsigned char> owned(der);
            if (size <= 0) {
                return NTE_FAIL;
            }
            read.values.emplace_back(der, der + size);
        }
        out.push_back(std::move(read));
    }
    return kOk;
}

}  // namespace

Status putAttributes(CMS_SignerInfo* signer, bool signedOnes, void* data, DWORD* size) {
    std::vector<Attribute> attributes;
    const Status read = readAttributes(signer, signedOnes, attributes);
    ERR_clear_error();
    if (read != kOk) {
        return read;
    }
    if (attributes.empty()) {
        return kAttributesMissing;
    }
    // The records come first because they need pointer alignment, the bytes after them need none.
    // With 8-byte pointers, one attribute with one value takes 16 + 24 + 16 = 56 bytes of records;
    // a 20-character OID and an 11-byte value add 21 + 11, so 88 are needed.
    std::size_t records = sizeof(CRYPT_ATTRIBUTES) + attributes.size() * sizeof(CRYPT_ATTRIBUTE);
    std::size_t tail = 0;
    for (const Attribute& attribute : attributes) {
        records += attribute.values.size() * sizeof(CRYPT_ATTR_BLOB);
        tail += attribute.oid.size() + 1;
        for (const Bytes& value : attribute.values) tail += value.size();
    }
    const std::size_t needed = records + tail;
    // A null buffer is a question for the size and succeeds, a short one fails; both get the
    // needed size.
    if (data == nullptr || *size < needed) {
        const bool asked = data == nullptr;
        *size = static_cast<DWORD>(needed);
        return asked ? kOk : ERROR_MORE_DATA;
    }
    auto* base = static_cast<BYTE*>(data);
    auto* list = reinterpret_cast<CRYPT_ATTRIBUTES*>(base);
    auto* entries = reinterpret_cast<CRYPT_ATTRIBUTE*>(base + sizeof(CRYPT_ATTRIBUTES));
    auto* blobs = reinterpret_cast<CRYPT_ATTR_BLOB*>(entries + attributes.size());
    BYTE* next = base + records;
    list->cAttr = static_cast<DWORD>(attributes.size());
    list->rgAttr = entries;
    for (const Attribute& attribute : attributes) {
        std::memcpy(next, attribute.oid.c_str(), attribute.oid.size() + 1);
        entries->pszObjId = reinterpret_cast<char*>(next);
        next += attribute.oid.size() + 1;
        entries->cValue = static_cast<DWORD>(attribute.values.size());
        entries->rgValue = blobs;
        for (const Bytes& value : attribute.values) {
            std::memcpy(next, value.data(), value.size());
            blobs->cbData = static_cast<DWORD>(value.size());
            blobs->pbData = next;
            next += value.size();
            ++blobs;
        }
        ++entries;
    }
    *size = static_cast<DWORD>(needed);
    return kOk;
}

}  // namespace devcsp
