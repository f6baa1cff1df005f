/*
 * Turns the caller's signing records and a digest into an encoded CMS message with one signer.
 * Both entry points check their arguments, have readRequest boil the records down to a SignRequest
 * and meet again in signAndHandOut; they differ in whether the digest is given or computed here.
 * From there signingKey yields the key with its certificate, buildMessage encodes the message and
 * handOut copies it to memory the caller owns. Each step runs only if the one before succeeded,
 * and the output pointer, nulled at the start, is set last, so a failure never leaves half a
 * result. timestampServiceOf also serves the raising of existing signers.
 */
#include <openssl/err.h>

#include <cstring>

#include "devcsp/lib/core/cades.h"
#include "devcsp/lib/core/cert_key.h"
#include "devcsp/lib/core/cms_signer.h"
#include "devcsp/lib/core/local_memory.h"
#include "devcsp/lib/services/http_post.h"
#include "devcsp/lib/services/long_term_values.h"
#include "devcsp/lib/services/signature_timestamp.h"

namespace devcsp {
namespace {

using Asn1ObjectPtr = OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;

// PKCS #7 data, the content type when the caller of cadesSignHash names none, and the one
// cadesSignMessage always uses.
constexpr const char* kDataOid = "1.2.840.113549.1.7.1";

// Gives back an allocation that has not been released to the caller, so an early return in handOut
// leaks neither block.
struct LocalFreeDeleter {
    void operator()(void* p) const noexcept { freeLocal(p); }
};
template <typename T>
using LocalPtr = std::unique_ptr<T, LocalFreeDeleter>;

// What the records ask for, once they have been found acceptable.
struct SignRequest {
    // Shared ownership keeps the context alive until signing ends, even if its handle is freed
    // meanwhile.
    std::shared_ptr<CertContext> signer;
    std::vector<std::shared_ptr<CertContext>> messageCertificates;
    // Not null once readRequest has succeeded; signingKey and the entry points dereference it
    // unchecked.
    const GostHash* hash = nullptr;
    // CAdES-T and X Long Type 1: the time-stamping authority the signature value goes to;
    // empty for CAdES-BES.
    std::string timestampUrl;
    // Set only where timestampUrl is filled as well, since the same authority is passed on for
    // these values.
    bool longTermValues = false;
};

// Goes from sizes and pointers to unsupported options, then to certificate handles and the hash.
// The sizes come first because the members behind them may be read only once the record is known
// to hold them. `out` is assigned at the very end, so a refused request leaves it untouched.
Status readRequest(const CADES_SIGN_MESSAGE_PARA* para, SignRequest& out) {
    if (para->dwSize != sizeof(CADES_SIGN_MESSAGE_PARA)) {
        return E_INVALIDARG;
    }
    const CRYPT_SIGN_MESSAGE_PARA* sign = para->pSignMessagePara;
    const CADES_SIGN_PARA* cades = para->pCadesSignPara;
    if (sign == nullptr || cades == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // Later releases append members to CADES_SIGN_PARA; the basic ones are all devcsp reads.
    if (sign->cbSize != sizeof(CRYPT_SIGN_MESSAGE_PARA) ||
        !isMessageEncoding(sign->dwMsgEncodingType) || cades->dwSize < sizeof(CADES_SIGN_PARA)) {
        return E_INVALIDARG;
    }
    if (sign->pSigningCert == nullptr || sign->pvHashAuxInfo != nullptr ||
        (sign->cMsgCert != 0 && sign->rgpMsgCert == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (sign->dwFlags != 0) {
        return NTE_BAD_FLAGS;
    }
    // CAdES-BES, CAdES-T and X Long Type 1, with the attributes devcsp adds itself, are what it
    // makes.
    const bool withTimestamp =
        cades->dwCadesType == CADES_T || cades->dwCadesType == CADES_X_LONG_TYPE_1;
    // An option that would not be carried out is refused rather than dropped, so that a caller
    // does not take the message for more than it is. For example, CADES_BES together with
    // pTspConnectionPara ends here, while the same record with CADES_T goes on.
    if (sign->cMsgCrl != 0 || sign->cAuthAttr != 0 || sign->cUnauthAttr != 0 ||
        sign->dwInnerContentType != 0 ||
        (cades->dwCadesType != CADES_DEFAULT && cades->dwCadesType != CADES_BES &&
         !withTimestamp) ||
        cades->pSignerCert != nullptr || cades->szHashAlgorithm != nullptr ||
        cades->hAdditionalStore != nullptr ||
        (cades->pTspConnectionPara != nullptr && !withTimestamp) || cades->pProxyPara != nullptr ||
        cades->pCadesExtraPara != nullptr) {
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    SignRequest request;
    if (withTimestamp) {
        if (const Status status = timestampServiceOf(cades, request.timestampUrl); status != kOk) {
            return status;
        }
        request.longTermValues = cades->dwCadesType == CADES_X_LONG_TYPE_1;
    }
    request.signer = findCertContext(sign->pSigningCert);
    if (request.signer == nullptr) {
        return E_INVALIDARG;
    }
    // One unknown handle refuses the whole request; the list is not shortened silently.
    for (DWORD i = 0; i < sign->cMsgCert; ++i) {
        auto certificate = findCertContext(sign->rgpMsgCert[i]);
        if (certificate == nullptr) {
            return E_INVALIDARG;
        }
        request.messageCertificates.push_back(std::move(certificate));
    }
    const char* oid = sign->HashAlgorithm.pszObjId;
    request.hash = oid == nullptr ? nullptr : gostHashByOid(oid);
    const ByteView parameters = blobView(sign->HashAlgorithm.Parameters);
    // Absent parameters and an explicit DER NULL mean the same: an empty blob and the two bytes 05
    // 00 pass, anything else gives NTE_BAD_ALGID.
    const bool noParameters = parameters.empty() || (parameters.size() == 2 &&
                                                     parameters[0] == 0x05 && parameters[1] == 0);
    if (request.hash == nullptr || !noParameters) {
        return NTE_BAD_ALGID;
    }
    out = std::move(request);
    return kOk;
}

Status signingKey(const SignRequest& request, PreparedSigner& out) {
    std::shared_ptr<Context> context;
    if (const Status status = certificateKeyContext(*request.signer, true, context);
        status != kOk) {
        return status;
    }
    PreparedSigner signer;
    if (const Status status = context->privateKey(signer.key); status != kOk) {
        return status;
    }
    // The key's algorithm fixes the hash it signs with, so a supported hash of another kind is
    // still refused here.
    const GostKeyAlgorithm* algorithm = keyAlgorithmOf(signer.key.get());
    if (algorithm == nullptr || algorithm->hashAlgId != request.hash->algId) {
        return NTE_BAD_ALGID;
    }
    if (const Status status =
            decodeCertificate(request.signer->certificate->der(), signer.certificate);
        status != kOk) {
        return status;
    }
    // The container is reached through a link, which proves nothing about the key in it. Without
    // this comparison of public keys, a signature could be made that the named certificate does
    // not verify.
    if (X509_check_private_key(signer.certificate.get(), signer.key.get()) != 1) {
        ERR_clear_error();
        return NTE_BAD_PUBLIC_KEY;
    }
    signer.hash = request.hash;
    out = std::move(signer);
    return kOk;
}

// `content` is what the message carries, or null for a detached message.
Status buildMessage(const SignRequest& request, const PreparedSigner& signer, ByteView hash,
                    const ASN1_OBJECT* contentType, const ByteView* content, Bytes& der) {
    // With CMS_PARTIAL this is an empty shell that gets its parts below. Nothing here hashes the
    // carried content: the message digest attribute is taken from `hash` as given, so the caller
    // must pass the digest of exactly `content`.
    const CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr,
                              CMS_PARTIAL | CMS_BINARY | (content == nullptr ? CMS_DETACHED : 0)));
    const EVP_MD* md = gostDigest(*signer.hash);
    const Asn1TimePtr now(X509_gmtime_adj(nullptr, 0));
    if (cms == nullptr || md == nullptr || now == nullptr ||
        CMS_set1_eContentType(cms.get(), contentType) != 1) {
        ERR_clear_error();
        return NTE_FAIL;
    }
    // A null pointer and an empty view differ: null leaves the message detached, while an empty
    // view is carried as a content of zero bytes.
    if (content != nullptr) {
        ASN1_OCTET_STRING** carried = CMS_get0_content(cms.get());
        if (carried == nullptr || *carried == nullptr ||
            ASN1_OCTET_STRING_set(*carried, content->data(), static_cast<int>(content->size())) !=
                1) {
            ERR_clear_error();
            return NTE_FAIL;
        }
    }
    // CMS_CADES adds signing certificate v2, the certificate hashed with the signing hash.
    CMS_SignerInfo* info =
        CMS_add1_signer(cms.get(), signer.certificate.get(), signer.key.get(), md,
                        CMS_PARTIAL | CMS_BINARY | CMS_NOSMIMECAP | CMS_NOCERTS | CMS_CADES);
    // The signature covers the signed attributes, so all of them must be added before
    // CMS_SignerInfo_sign, the last call in the chain. Passing now->type keeps the time's own
    // encoding: UTCTime through 2049, GeneralizedTime from 2050.
    if (info == nullptr ||
        CMS_signed_add1_attr_by_NID(info, NID_pkcs9_contentType, V_ASN1_OBJECT, contentType, -1) !=
            1 ||
        CMS_signed_add1_attr_by_NID(info, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, hash.data(),
                                    static_cast<int>(hash.size())) != 1 ||
        CMS_signed_add1_attr_by_NID(info, NID_pkcs9_signingTime, now->type, now.get(), -1) != 1 ||
        CMS_SignerInfo_sign(info) != 1) {
        ERR_clear_error();
        return NTE_FAIL;
    }
    // Only possible after signing, as the time-stamp is made over the signature value. A failure
    // here drops the finished signature too, rather than handing out a lower form than was asked
    // for.
    if (!request.timestampUrl.empty()) {
        if (const Status status = addSignatureTimestamp(info, *signer.hash, request.timestampUrl);
            status != kOk) {
            return status;
        }
    }
    // Comes after the time-stamp, the same order in which an existing signer is raised.
    if (request.longTermValues) {
        if (const Status status = addLongTermValues(info, signer.certificate.get(), *signer.hash,
                                                    request.timestampUrl);
            status != kOk) {
            return status;
        }
    }
    for (const auto& context : request.messageCertificates) {
        X509Ptr certificate;
        if (const Status status = decodeCertificate(context->certificate->der(), certificate);
            status != kOk) {
            return status;
        }
        // A certificate listed twice goes in once.
        if (!carriesCertificate(cms.get(), certificate.get()) &&
            CMS_add1_cert(cms.get(), certificate.get()) != 1) {
            ERR_clear_error();
            return NTE_FAIL;
        }
    }
    return encodeCms(cms.get(), der);
}

// The message in LocalFree memory at `signedBlob`.
Status handOut(const Bytes& der, CRYPT_DATA_BLOB** signedBlob) {
    // Both blocks are allocated before either is released: if one allocation fails, the other is
    // freed on return.
    LocalPtr<BYTE> data(static_cast<BYTE*>(allocateLocal(der.size())));
    LocalPtr<CRYPT_DATA_BLOB> blob(
        static_cast<CRYPT_DATA_BLOB*>(allocateLocal(sizeof(CRYPT_DATA_BLOB))));
    if (data == nullptr || blob == nullptr) {
        return NTE_NO_MEMORY;
    }
    std::memcpy(data.get(), der.data(), der.size());
    blob->cbData = static_cast<DWORD>(der.size());
    // From here the blob refers to the data, but freeing the blob does not free it; the caller
    // gives back both.
    blob->pbData = data.release();
    *signedBlob = blob.release();
    return kOk;
}

// Signs `digest` as the request asks and hands the message out.
Status signAndHandOut(const SignRequest& request, ByteView digest, const ASN1_OBJECT* contentType,
                      const ByteView* content, CRYPT_DATA_BLOB** signedBlob) {
    PreparedSigner signer;
    if (const Status status = signingKey(request, signer); status != kOk) {
        return status;
    }
    Bytes der;
    if (const Status status = buildMessage(request, signer, digest, contentType, content, der);
        status != kOk) {
        return status;
    }
    return handOut(der, signedBlob);
}

}  // namespace

// Reads `cades` unchecked, so the caller must already have tested it for null and for its size.
// `url` is written only on success.
Status timestampServiceOf(const CADES_SIGN_PARA* cades, std::string& url) {
    const CADES_SERVICE_CONNECTION_PARA* service = cades->pTspConnectionPara;
    if (service == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (service->dwSize < sizeof(CADES_SERVICE_CONNECTION_PARA)) {
        return E_INVALIDARG;
    }
    if (service->pAuthPara != nullptr) {
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    const auto address = serviceUrlOf(service->wszUri);
    if (!address) {
        return E_INVALIDARG;
    }
    url = *address;
    return kOk;
}

Status cadesSignHash(const CADES_SIGN_MESSAGE_PARA* para, const BYTE* hash, DWORD hashSize,
                     const char* contentOid, CRYPT_DATA_BLOB** signedBlob) {
    if (signedBlob == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *signedBlob = nullptr;
    if (para == nullptr || (hash == nullptr && hashSize != 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    SignRequest request;
    if (const Status status = readRequest(para, request); status != kOk) {
        return status;
    }
    // The digest cannot be checked against any content, only its length against the algorithm:
    // where that is 32 bytes, a 20-byte digest is refused. A null hash of size 0 passes the
    // pointer test above and ends here.
    if (hashSize != request.hash->size) {
        return NTE_BAD_HASH;
    }
    // The final 1 accepts dotted numbers only, not OpenSSL's object names. A failure is the
    // caller's bad string, hence E_INVALIDARG.
    const Asn1ObjectPtr contentType(OBJ_txt2obj(contentOid == nullptr ? kDataOid : contentOid, 1));
    ERR_clear_error();
    if (contentType == nullptr) {
        return E_INVALIDARG;
    }
    return signAndHandOut(request, ByteView(hash, hashSize), contentType.get(), nullptr,
                          signedBlob);
}

Status cadesSignMessage(const CADES_SIGN_MESSAGE_PARA* para, BOOL detached, DWORD pieceCount,
                        const BYTE* const* pieces, const DWORD* pieceSizes,
                        CRYPT_DATA_BLOB** signedBlob) {
    if (signedBlob == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *signedBlob = nullptr;
    if (para == nullptr || (pieceCount != 0 && (pieces == nullptr || pieceSizes == nullptr))) {
        return ERROR_INVALID_PARAMETER;
    }
    // A message carries one content: the pieces of several would not be told apart again.
    if (!detached && pieceCount != 1) {
        return E_INVALIDARG;
    }
    // A null piece is fine as long as its size is 0.
    for (DWORD i = 0; i < pieceCount; ++i) {
        if (pieces[i] == nullptr && pieceSizes[i] != 0) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    SignRequest request;
    if (const Status status = readRequest(para, request); status != kOk) {
        return status;
    }
    const EvpMdCtxPtr digesting = startDigest(*request.hash);
    if (digesting == nullptr) {
        return NTE_FAIL;
    }
    // The pieces are hashed in order as one stream, so "ab" and "c" give the digest of "abc". No
    // pieces at all, possible only when detached, give the digest of empty content.
    for (DWORD i = 0; i < pieceCount; ++i) {
        if (EVP_DigestUpdate(digesting.get(), pieces[i], pieceSizes[i]) != 1) {
            ERR_clear_error();
            return NTE_FAIL;
        }
    }
    // Sized for the largest digest OpenSSL can give, then cut to the length really written.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int digestSize = 0;
    if (EVP_DigestFinal_ex(digesting.get(), digest.data(), &digestSize) != 1) {
        ERR_clear_error();
        return NTE_FAIL;
    }
    digest.resize(digestSize);
    const Asn1ObjectPtr contentType(OBJ_txt2obj(kDataOid, 1));
    ERR_clear_error();
    if (contentType == nullptr) {
        return NTE_FAIL;
    }
    // pieces[0] is read only when the content is carried, where the check above guarantees exactly
    // one piece; a detached call may have none.
    const ByteView content = detached ? ByteView() : ByteView(pieces[0], pieceSizes[0]);
    return signAndHandOut(request, digest, contentType.get(), detached ? nullptr : &content,
                          signedBlob);
}

}  // namespace devcsp
