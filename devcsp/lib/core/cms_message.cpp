/*
 * Carries a signed message through its life, either built from content and prepared signers or
 * decoded from bytes. Everything arrives through update: when encoding, content is signed in one
 * go, digested piece by piece if detached, or collected in input_; when decoding, the encoding is
 * collected and parsed, and detached content may follow it. A filled der_ marks the encoding as
 * complete and decides what update still accepts. cms_ is the decoded form of der_, and carriedAt_
 * is a place within it, so reload replaces all three together. Handles given to the host are
 * looked up in the registry at the end.
 */
#include "devcsp/lib/core/cms_message.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>

#include "devcsp/lib/core/cms_verify.h"
#include "devcsp/lib/core/context.h"
#include "devcsp/lib/core/msg_codes.h"

namespace devcsp {
namespace {

using Asn1ObjectPtr = OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;

// Decodes `der`, leaving an attached content out of the decoded form where the encoding allows
// it: `at` then says where the content lies in `der`, so it is held once, not twice.
Status decodeLean(ByteView der, CmsPtr& out,
                  std::optional<std::pair<std::size_t, std::size_t>>& at) {
    const auto split = detachContent(der);
    // If the shortened copy does not decode, the full encoding is tried, and its result is the one
    // reported.
    if (split && decodeSignedData(split->withoutContent, out) == kOk) {
        at.emplace(split->offset, split->length);
        return kOk;
    }
    at.reset();
    return decodeSignedData(der, out);
}

}  // namespace

// Checks the request and prepares everything signing will need, but signs nothing yet. out is set
// only at the end, so a failure leaves the caller's pointer alone.
Status Message::openToEncode(DWORD flags, const CMSG_SIGNED_ENCODE_INFO* info,
                             const char* innerContentOid, std::shared_ptr<Message>& out) {
    if ((flags & ~CMSG_DETACHED_FLAG) != 0) {
        return NTE_BAD_FLAGS;
    }
    if (info == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (info->cbSize != sizeof(CMSG_SIGNED_ENCODE_INFO)) {
        return E_INVALIDARG;
    }
    if ((info->cSigners != 0 && info->rgSigners == nullptr) ||
        (info->cCertEncoded != 0 && info->rgCertEncoded == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (info->cCrlEncoded != 0) {
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    auto message = std::make_shared<Message>(true, (flags & CMSG_DETACHED_FLAG) != 0);
    if (innerContentOid != nullptr) {
        // Parsed here only to refuse a bad OID early; the text is kept, and prepareSigned parses
        // it again.
        const Asn1ObjectPtr oid(OBJ_txt2obj(innerContentOid, 1));
        ERR_clear_error();
        if (oid == nullptr) {
            return E_INVALIDARG;
        }
        message->innerContentOid_ = innerContentOid;
    }
    // Certificates must be decoded before the signers, because prepareSigner is given the finished
    // list.
    for (DWORD i = 0; i < info->cCertEncoded; ++i) {
        const CERT_BLOB& blob = info->rgCertEncoded[i];
        if (blob.pbData == nullptr && blob.cbData != 0) {
            return ERROR_INVALID_PARAMETER;
        }
        X509Ptr certificate;
        if (const Status status = decodeCertificate(blobView(blob), certificate); status != kOk) {
            return status;
        }
        message->certificates_.push_back(std::move(certificate));
    }
    for (DWORD i = 0; i < info->cSigners; ++i) {
        PreparedSigner signer;
        if (const Status status =
                prepareSigner(&info->rgSigners[i], message->certificates_, signer);
            status != kOk) {
            return status;
        }
        // A new message's signers are signed without attributes, as the host asks them.
        if (!signer.signedAttributes.empty()) {
            return ERROR_CALL_NOT_IMPLEMENTED;
        }
        message->signers_.push_back(std::move(signer));
    }
    out = std::move(message);
    return kOk;
}

Status Message::openToDecode(DWORD flags, std::shared_ptr<Message>& out) {
    if ((flags & ~CMSG_DETACHED_FLAG) != 0) {
        return NTE_BAD_FLAGS;
    }
    out = std::make_shared<Message>(false, (flags & CMSG_DETACHED_FLAG) != 0);
    return kOk;
}

Status Message::update(ByteView data, bool final) {
    const std::lock_guard lock(mutex_);
    if (!der_.empty()) {
        // Only the content of a detached message being decoded may still come.
        if (encoding_ || !detached_ || contentFinal_) {
            return kMsgError;
        }
        // For a decoded message reload filled der_ and cms_ together, so takeContent can read the
        // signers from cms_.
        takeContent(data, final);
        return kOk;
    }
    // Streaming leaves input_ empty, so input_ alone cannot show that content has already come.
    // Without this flag the last streamed piece would be signed as if it were the whole content.
    const bool streaming = streamed_ != nullptr || streamBroken_;
    if (encoding_ && final && input_.empty() && !streaming) {
        // The whole content in one update: signed where it lies, never copied in first. Kept
        // only when signing fails, as an attached content that came in pieces is.
        const Status status = finishEncoding(data);
        if (status != kOk) {
            input_.assign(data.begin(), data.end());
        }
        return status;
    }
    // Detached content need not be in the encoding, so its pieces are digested and dropped.
    // Attached content is collected below, since it is needed again when the encoding is put
    // together.
    if (encoding_ && detached_ && input_.empty()) {
        return streamContent(data, final);
    }
    input_.insert(input_.end(), data.begin(), data.end());
    if (!final) {
        return kOk;
    }
    if (!encoding_) {
        return finishDecoding();
    }
    // The collected content is released only once signing has succeeded.
    const Status status = finishEncoding(input_);
    if (status == kOk) {
        input_ = Bytes();
    }
    return status;
}

// The first call sets up the structure and its digest chain, later calls feed it, and the final
// one signs. Digested pieces cannot be taken back, so a failure while digesting or signing sets
// streamBroken_ and later updates get kMsgError.
Status Message::streamContent(ByteView piece, bool final) {
    if (streamBroken_) {
        return kMsgError;
    }
    const auto refused = [this] {
        ERR_clear_error();
        streamDigests_.reset();
        streamed_.reset();
        streamBroken_ = true;
        return NTE_FAIL;
    };
    if (streamed_ == nullptr) {
        CmsPtr cms;
        if (const Status status = prepareSigned(cms); status != kOk) {
            return status;
        }
        // With no BIO given and detached content, CMS_dataInit puts the digests in front of a sink
        // that discards the data.
        BioPtr digests(CMS_dataInit(cms.get(), nullptr));
        if (digests == nullptr) {
            return refused();
        }
        streamed_ = std::move(cms);
        streamDigests_ = std::move(digests);
    }
    // BIO_write takes an int length, so larger pieces are split. A piece of 2.5 GiB goes in as two
    // writes of 1 GiB and one of half a GiB.
    constexpr std::size_t STEP = std::size_t{1} << 30;
    for (std::size_t at = 0; at < piece.size(); at += STEP) {
        const int length = static_cast<int>(std::min(STEP, piece.size() - at));
        if (BIO_write(streamDigests_.get(), piece.data() + at, length) != length) {
            return refused();
        }
    }
    if (!final) {
        return kOk;
    }
    (void)BIO_flush(streamDigests_.get());
    // This completes the digests and makes the signatures, so all content must have been written
    // and flushed before it.
    if (CMS_dataFinal(streamed_.get(), streamDigests_.get()) != 1) {
        return refused();
    }
    streamDigests_.reset();
    // Only detached messages are streamed, and encodeSigned uses the content only for attached
    // ones, so an empty view is enough. The move leaves streamed_ null; from here der_ or
    // streamBroken_ stops further updates.
    const Status status = encodeSigned(std::move(streamed_), ByteView());
    streamBroken_ = status != kOk;
    return status;
}

Status Message::finishEncoding(ByteView input) {
    CmsPtr cms;
    if (const Status status = buildSigned(input, cms); status != kOk) {
        return status;
    }
    return encodeSigned(std::move(cms), input);
}

Status Message::encodeSigned(CmsPtr cms, ByteView content) {
    Bytes der;
    const Status status = encodeCms(cms.get(), der);
    // The structure is freed before the content is attached, which allocates a second, larger
    // encoding.
    cms.reset();
    if (status != kOk) {
        return status;
    }
    if (!detached_) {
        // Signed as detached and the content put into the encoding afterwards: OpenSSL would
        // copy it into its structure first, and the encoding would be a second copy.
        auto attached = attachContent(der, content);
        if (!attached) {
            return NTE_FAIL;
        }
        der = std::move(*attached);
    }
    der_ = std::move(der);
    // The prepared signers have done their work once the encoding exists.
    signers_.clear();
    return kOk;
}

// Makes a changed structure the message's new state by encoding it and decoding the result through
// reload. If either step fails, der_ and cms_ keep their former values.
Status Message::commit(CmsPtr working) {
    Bytes der;
    const Status status = encodeCms(working.get(), der);
    // Let go before the encoding is decoded again, so that an attached content is held once in
    // the encoding and once in its decoded form, not a third time in the structure it came from.
    working.reset();
    if (status != kOk) {
        return status;
    }
    return reload(std::move(der));
}

// Builds the structure up to the point where only content is missing. CMS_PARTIAL keeps CMS_sign
// from finalising it, so the content type, signers and certificates can still be added. It is made
// as detached even for an attached message, whose content encodeSigned inserts later.
Status Message::prepareSigned(CmsPtr& out) const {
    CmsPtr cms(
        CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY | CMS_DETACHED));
    ERR_clear_error();
    if (cms == nullptr) {
        return NTE_FAIL;
    }
    // Without an OID of its own the message keeps the plain data type CMS_sign gives it.
    if (!innerContentOid_.empty()) {
        const Asn1ObjectPtr oid(OBJ_txt2obj(innerContentOid_.c_str(), 1));
        if (oid == nullptr || CMS_set1_eContentType(cms.get(), oid.get()) != 1) {
            ERR_clear_error();
            return NTE_FAIL;
        }
    }
    for (const PreparedSigner& signer : signers_) {
        if (const Status status = addUnsignedSigner(cms.get(), signer, nullptr); status != kOk) {
            return status;
        }
    }
    for (const X509Ptr& certificate : certificates_) {
        // A certificate already in the structure is skipped, so one listed twice is encoded once.
        if (!carriesCertificate(cms.get(), certificate.get()) &&
            CMS_add1_cert(cms.get(), certificate.get()) != 1) {
            ERR_clear_error();
            return NTE_FAIL;
        }
    }
    out = std::move(cms);
    return kOk;
}

Status Message::buildSigned(ByteView input, CmsPtr& out) const {
    CmsPtr cms;
    if (const Status status = prepareSigned(cms); status != kOk) {
        return status;
    }
    // BIO_new_mem_buf refuses a null pointer, which an empty view may have, so empty content is
    // given a real address with length 0.
    static const std::uint8_t kNothing = 0;
    const BioPtr content(
        BIO_new_mem_buf(input.empty() ? &kNothing : input.data(), static_cast<int>(input.size())));
    // CMS_final runs the content through the digests and signs; CMS_BINARY keeps it from
    // converting line endings, which would change the signed bytes.
    if (content == nullptr || CMS_final(cms.get(), content.get(), nullptr, CMS_BINARY) != 1) {
        ERR_clear_error();
        return NTE_FAIL;
    }
    out = std::move(cms);
    return kOk;
}

Status Message::finishDecoding() {
    // The input is taken out before parsing, so after a failed decode the next update starts again
    // from nothing.
    Bytes der = std::move(input_);
    input_.clear();
    return reload(std::move(der));
}

// Nothing is assigned until decoding has succeeded, so a failure keeps the former state. The
// content's place is held as an offset and length, not a pointer, and so stays right when der is
// moved.
Status Message::reload(Bytes der) {
    CmsPtr cms;
    std::optional<std::pair<std::size_t, std::size_t>> at;
    if (const Status status = decodeLean(der, cms, at); status != kOk) {
        return status;
    }
    der_ = std::move(der);
    cms_ = std::move(cms);
    carriedAt_ = at;
    return kOk;
}

// Encoding fills only der_, so the decoded form is made here on first request. The pointer belongs
// to the message and goes stale when reload replaces cms_.
Status Message::decoded(CMS_ContentInfo*& out) {
    if (cms_ == nullptr) {
        if (const Status status = decodeLean(der_, cms_, carriedAt_); status != kOk) {
            return status;
        }
    }
    out = cms_.get();
    return kOk;
}

// Where decodeLean left the content out of cms_, it is read from der_; otherwise it comes from the
// decoded form, which must exist by then. The view lasts only until either is replaced.
std::optional<ByteView> Message::carried() const {
    if (carriedAt_) {
        return ByteView(der_).subspan(carriedAt_->first, carriedAt_->second);
    }
    return attachedContent(cms_.get());
}

void Message::takeContent(ByteView piece, bool final) {
    if (!contentStarted_) {
        contentStarted_ = true;
        // Only a context on a key container can add a signer, whose hash may be none of those
        // below; for a verification the digests are all there is to keep.
        keepContent_ = contexts().findIf([](const Context& context) {
            return context.container() != nullptr;
        }) != nullptr;
        // One running digest is started for the hashes the signers name. A signer whose hash is
        // not recognised is passed over here and does not fail the update.
        std::vector<const GostHash*> hashes;
        for (DWORD i = 0; i < signerCount(cms_.get()); ++i) {
            CMS_SignerInfo* signer = nullptr;
            const GostHash* hash = nullptr;
            if (signerAt(cms_.get(), i, signer) == kOk && signerHash(signer, hash) == kOk) {
                hashes.push_back(hash);
            }
        }
        contentDigests_.start(hashes);
    }
    contentDigests_.update(piece);
    if (keepContent_) {
        detachedContent_.insert(detachedContent_.end(), piece.begin(), piece.end());
    }
    if (final) {
        contentDigests_.finish();
        contentFinal_ = true;
    }
}

// Detached content counts only after its final piece, as the digests are not finished before that.
bool Message::hasContent() const { return detached_ ? contentFinal_ : carried().has_value(); }

Status Message::contentDigest(const GostHash& hash, Bytes& out) const {
    if (!hasContent()) {
        return kMsgError;
    }
    // The running digests answer first. Only kMsgError together with kept content leads on to
    // hashing that content here; any other result is returned as it is.
    if (detached_) {
        const Status status = contentDigests_.get(hash, out);
        if (status != kMsgError || !keepContent_) {
            return status;
        }
    }
    // hasContent has already established that an attached message carries content, so carried()
    // has a value here.
    const auto digest = digestOf(hash, detached_ ? ByteView(detachedContent_) : *carried());
    if (!digest) {
        return NTE_FAIL;
    }
    out = *digest;
    return kOk;
}

Registry<Message, ObjectKind::Message>& messages() {
    static Registry<Message, ObjectKind::Message> registry;
    return registry;
}

HCRYPTMSG handOut(std::shared_ptr<Message> message) {
    // The handle is the object's address and must be read before the move, which leaves the
    // pointer empty.
    void* handle = message.get();
    messages().add(handle, std::move(message));
    return handle;
}

std::shared_ptr<Message> findMessage(HCRYPTMSG handle) { return messages().find(handle); }

}  // namespace devcsp
