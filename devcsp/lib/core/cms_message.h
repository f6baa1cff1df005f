// CMS signed messages behind HCRYPTMSG. A message opened to encode has its signers and
// certificates fixed when it is opened, takes its content through updates and is signed by the
// final one. A message opened to decode takes the encoded message through updates and then, when
// it is detached, its content the same way: that content is digested as it arrives with the
// hashes of the message's signers and kept only when a key container context is open then, for
// a signer of another hash to be added. Once a message exists it is held as DER together
// with that DER decoded (a message just encoded is decoded only when a parameter other than its
// encoding is asked for), and every change re-encodes it and decodes the result again, so that
// signer and certificate indexes always follow the order of the encoding.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "devcsp/lib/core/cms_signer.h"
#include "devcsp/lib/core/content_digests.h"
#include "devcsp/lib/core/registry.h"

namespace devcsp {

class Message {
public:
    static Status openToEncode(DWORD flags, const CMSG_SIGNED_ENCODE_INFO* info,
                               const char* innerContentOid, std::shared_ptr<Message>& out);
    static Status openToDecode(DWORD flags, std::shared_ptr<Message>& out);

    Status update(ByteView data, bool final);
    // The message parameters, in the two-call pattern.
    Status getParam(DWORD type, DWORD index, void* data, DWORD* size);
    Status control(DWORD type, const void* para);
    // Signer `index` of a decoded message changed by `change` on a copy of the message, which
    // becomes the message only when `change` succeeds.
    using SignerChange = std::function<Status(CMS_ContentInfo* cms, CMS_SignerInfo* signer)>;
    Status changeSigner(DWORD index, const SignerChange& change);

    Message(bool encoding, bool detached) : encoding_(encoding), detached_(detached) {}

private:
    Status finishEncoding(ByteView input);
    // The message of the signers and certificates it was opened with, not yet signed, always
    // without the content: an attached message gets it in its encoding.
    Status prepareSigned(CmsPtr& out) const;
    // That message signed over `input`.
    Status buildSigned(ByteView input, CmsPtr& out) const;
    // A detached content that comes in pieces, digested as it arrives; the final piece signs.
    Status streamContent(ByteView piece, bool final);
    // Makes the signed `cms` the message; `content` goes into an attached one's encoding.
    Status encodeSigned(CmsPtr cms, ByteView content);
    // Makes the changed copy `working` the message.
    Status commit(CmsPtr working);
    Status finishDecoding();
    Status reload(Bytes der);
    // The decoded message, decoding the encoding first when that has not been done.
    Status decoded(CMS_ContentInfo*& out);
    // The content the message carries, once it is decoded.
    std::optional<ByteView> carried() const;
    // A detached content taken while decoding.
    void takeContent(ByteView piece, bool final);
    // Whether the content the signatures cover is there: not while a detached content is still
    // missing, nor for a message decoded as attached that carries none.
    bool hasContent() const;
    // The digest with `hash` of that content: kMsgError when it is missing, or when a detached
    // content was neither digested with that hash nor kept.
    Status contentDigest(const GostHash& hash, Bytes& out) const;
    Status addSigner(const CMSG_SIGNER_ENCODE_INFO* record);
    Status addCertificate(const CERT_BLOB* blob);
    Status verifySignature(const CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA* para);

    const bool encoding_;
    const bool detached_;
    std::mutex mutex_;
    // Encoding: what the final update signs with.
    std::vector<PreparedSigner> signers_;
    std::vector<X509Ptr> certificates_;
    std::string innerContentOid_;
    // The input so far: content when encoding, the encoded message when decoding.
    Bytes input_;
    // Encoding a detached content in pieces: the message being signed and the chain of its
    // content's digests, which the pieces are written into. Once a piece is refused the
    // message takes no more, since what it was given is no longer all there.
    CmsPtr streamed_;
    BioPtr streamDigests_;
    bool streamBroken_ = false;
    // Decoding a detached message: its content's digests, complete once `contentFinal_`, and
    // the content itself when `keepContent_`.
    bool contentStarted_ = false;
    bool contentFinal_ = false;
    bool keepContent_ = false;
    ContentDigests contentDigests_;
    Bytes detachedContent_;
    // Once the message exists: its encoding, never empty, and the encoding decoded.
    Bytes der_;
    CmsPtr cms_;
    // Where a carried content lies in `der_`, when the decoded form was made without it.
    std::optional<std::pair<std::size_t, std::size_t>> carriedAt_;
};

Registry<Message, ObjectKind::Message>& messages();
HCRYPTMSG handOut(std::shared_ptr<Message> message);
std::shared_ptr<Message> findMessage(HCRYPTMSG handle);

}  // namespace devcsp
