// Signers of CMS messages, from the interface's CMSG_SIGNER_ENCODE_INFO (the basic 96-byte
// record, without unsigned attributes): the container's private key, which needs its PIN; the
// hash, which must be the one that belongs to the key; the certificate the record names, found
// among the container's own and those the message carries or will carry; and the signed
// attributes the record gives, to which the signer adds content type and message digest
// itself.
#pragma once

#include <vector>

#include "devcsp/lib/core/cms_der.h"
#include "devcsp/lib/core/gost.h"

namespace devcsp {

using X509AttributePtr = OsslPtr<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;

struct PreparedSigner {
    EvpPkeyPtr key;
    X509Ptr certificate;
    const GostHash* hash = nullptr;
    // The record's signed attributes, in its order.
    std::vector<X509AttributePtr> signedAttributes;
};

Status prepareSigner(const CMSG_SIGNER_ENCODE_INFO* record, const std::vector<X509Ptr>& carried,
                     PreparedSigner& out);

// The engine's digest for a GOST hash; null when the engine lacks it.
const EVP_MD* gostDigest(const GostHash& hash);
std::optional<Bytes> digestOf(const GostHash& hash, ByteView data);
// The GOST hash an AlgorithmIdentifier names; null for any other.
const GostHash* gostHashOf(const X509_ALGOR* algorithm);

// A SignerInfo without signed attributes, unsigned: the final step signs it.
Status addUnsignedSigner(CMS_ContentInfo* cms, const PreparedSigner& signer,
                         CMS_SignerInfo** added);
// Signs the content's digest into a SignerInfo without signed attributes.
Status signDigestInto(CMS_SignerInfo* info, const PreparedSigner& signer, ByteView digest);
// A signed SignerInfo whose signed attributes are the content type `contentType`, the message
// digest `digest` and then the signer's own.
Status addSignerWithAttributes(CMS_ContentInfo* cms, const PreparedSigner& signer,
                               const ASN1_OBJECT* contentType, ByteView digest);

}  // namespace devcsp
