// CMS SignedData as OpenSSL holds it: scoped owners, decoding exactly one signed message from
// bytes, encoding it back, and the pieces of it the interface hands out (certificates, signer
// identifiers, content).
#pragma once

#include <openssl/cms.h>

#include <optional>
#include <vector>

#include "devcsp/common/ossl_ptr.h"
#include "devcsp/lib/core/der.h"
#include "devcsp/lib/core/errors.h"

namespace devcsp {

using CmsPtr = OsslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;

inline ByteView blobView(const CRYPTOAPI_BLOB& blob) {
    return blob.cbData == 0 ? ByteView() : ByteView(blob.pbData, blob.cbData);
}

// PKCS #7 message encoding, alone or with X.509 certificate encoding.
inline bool isMessageEncoding(DWORD encoding) {
    return encoding == PKCS_7_ASN_ENCODING || encoding == (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
}

// CRYPT_E_ASN1_BADTAG for bytes that are not one whole CMS ContentInfo, CRYPT_E_INVALID_MSG_TYPE
// for a ContentInfo that is not SignedData.
Status decodeSignedData(ByteView der, CmsPtr& out);
Status encodeCms(CMS_ContentInfo* cms, Bytes& out);
// CRYPT_E_ASN1_BADTAG unless the bytes are exactly one certificate.
Status decodeCertificate(ByteView der, X509Ptr& out);
std::optional<Bytes> certificateDer(X509* certificate);

// The message's certificates in the order they are encoded.
std::vector<X509Ptr> messageCertificates(CMS_ContentInfo* cms);
bool carriesCertificate(CMS_ContentInfo* cms, X509* certificate);
// The certificate the message carries for `signer`; null when it carries none.
X509Ptr signerCertificate(CMS_ContentInfo* cms, CMS_SignerInfo* signer);

// The message's signers: their count, and one by index (CRYPT_E_INVALID_INDEX past the end).
DWORD signerCount(CMS_ContentInfo* cms);
Status signerAt(CMS_ContentInfo* cms, DWORD index, CMS_SignerInfo*& out);

// The encoding of a message that carries `content`, made from the encoding `detachedDer` of the
// same message without it: the content becomes the encapsulated content's [0] OCTET STRING and
// the lengths around it grow. The bytes are those OpenSSL gives for the attached message, with
// the content copied once; nothing for an encoding that is not a SignedData without content.
std::optional<Bytes> attachContent(ByteView detachedDer, ByteView content);

// The other way: an attached message in DER without its content (for decoding without a copy
// of it) and where the content lies in `der`; nothing for any other encoding (BER, no
// content, another shape), which is decoded whole instead.
struct ContentSplit {
    Bytes withoutContent;
    std::size_t offset = 0;
    std::size_t length = 0;
};
std::optional<ContentSplit> detachContent(ByteView der);

// The encapsulated content, when the message carries it.
std::optional<ByteView> attachedContent(CMS_ContentInfo* cms);

// A CERT_ID for the signer, with the data it points to in `data` (issuer DER and little-endian
// serial number, or the key identifier).
struct SignerId {
    DWORD choice = 0;
    Bytes first;   // issuer DER or key identifier
    Bytes second;  // serial number, little-endian; empty for a key identifier
};
Status signerIdOf(CMS_SignerInfo* signer, SignerId& out);

// The CryptoAPI form of a serial number: the DER INTEGER's content octets, reversed.
std::optional<Bytes> littleEndianSerial(const ASN1_INTEGER* serial);

}  // namespace devcsp
