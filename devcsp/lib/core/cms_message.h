// CMS signed messages behind HCRYPTMSG. A message opened to encode has its signers and
// certificates fixed when it is opened, takes its content through updates and is signed by the
// final one. A message opened to decode takes the encoded message through updates and then, when
// it is detached, its content the same way. Once a message exists it is held as DER together
// with that DER decoded (a message just encoded is decoded only when a parameter other than its
// encoding is asked for), and every change re-encodes it and decodes the result again, so that
// signer and certificate indexes always follow the order of the encoding.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "devcsp/lib/core/cms_signer.h"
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

    Message(bool encoding, bool detached) : encoding_(encoding), detached_(detached) {}

private:
    Status finishEncoding(ByteView input);
    // The message signed over `input` by the signers and certificates it was opened with,
    // always without the content: an attached message gets it in its encoding.
    Status buildSigned(ByteView input, CmsPtr& out) const;
    // Makes the changed copy `working` the message.
    Status commit(CmsPtr working);
    Status finishDecoding();
    Status reload(Bytes der);
    // The decoded message, decoding the encoding first when that has not been done.
    Status decoded(CMS_ContentInfo*& out);
    // The content the message carries, once it is decoded.
    std::optional<ByteView> carried() const;
    // The content the signatures cover; kMsgError while a detached content is still missing,
    // or for a message decoded as attached that carries none.
    Status content(ByteView& out) const;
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
    // Decoding a detached message: its content, complete once `contentFinal_`.
    Bytes detachedContent_;
    bool contentFinal_ = false;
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
