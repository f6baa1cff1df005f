/*
 * Turns bytes into OpenSSL's CMS and certificate structures and back, and reads certificates,
 * signers, signer identifiers and content out of a decoded message. A second part works on the DER
 * alone: layoutOf cuts a SignedData into views around the place of its content, and encodeLayout
 * writes those views back with or without content, recomputing the lengths around it.
 * attachContent and detachContent are built on that pair. The OpenSSL error queue is cleared after
 * calls that may fail, so that old errors do not show up in later, unrelated calls.
 */
#include "devcsp/lib/core/cms_der.h"

#include <openssl/err.h>

#include "devcsp/common/gost_engine.h"
#include "devcsp/lib/core/msg_codes.h"

namespace devcsp {
namespace {

// CMS_get1_certs hands over a new stack with a reference on each certificate, so both the stack
// and its entries must be released.
struct X509StackFree {
    void operator()(STACK_OF(X509) * stack) const noexcept { sk_X509_pop_free(stack, X509_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

}  // namespace

Status decodeSignedData(ByteView der, CmsPtr& out) {
    gostEngine();
    const unsigned char* p = der.data();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    // d2i_CMS_ContentInfo moves p past what it read. If p is not at the end, bytes follow the
    // message, and the input is refused.
    if (der.empty() || cms == nullptr || p != der.data() + der.size()) {
        return CRYPT_E_ASN1_BADTAG;
    }
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        return kInvalidMsgType;
    }
    out = std::move(cms);
    return kOk;
}

Status encodeCms(CMS_ContentInfo* cms, Bytes& out) {
    const int length = i2d_CMS_ContentInfo(cms, nullptr);
    if (length <= 0) {
        ERR_clear_error();
        return kMsgError;
    }
    Bytes der(static_cast<std::size_t>(length));
    unsigned char* p = der.data();
    // The second pass must write exactly the length the first one reported, as the buffer was
    // sized from it.
    if (i2d_CMS_ContentInfo(cms, &p) != length) {
        ERR_clear_error();
        return kMsgError;
    }
    out = std::move(der);
    return kOk;
}

Status decodeCertificate(ByteView der, X509Ptr& out) {
    gostEngine();
    const unsigned char* p = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    if (der.empty() || certificate == nullptr || p != der.data() + der.size()) {
        return CRYPT_E_ASN1_BADTAG;
    }
    out = std::move(certificate);
    return kOk;
}

// Measures first, then writes into a buffer of that size; a certificate that cannot be encoded
// gives nothing.
std::optional<Bytes> certificateDer(X509* certificate) {
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0) {
        ERR_clear_error();
        return std::nullopt;
    }
    Bytes der(static_cast<std::size_t>(length));
    unsigned char* p = der.data();
    i2d_X509(certificate, &p);
    return der;
}

std::vector<X509Ptr> messageCertificates(CMS_ContentInfo* cms) {
    const X509StackPtr stack(CMS_get1_certs(cms));
    ERR_clear_error();
    std::vector<X509Ptr> certificates;
    const int count = stack == nullptr ? 0 : sk_X509_num(stack.get());
    for (int i = 0; i < count; ++i) {
        X509* certificate = sk_X509_value(stack.get(), i);
        // The stack drops its own references when it goes out of scope, so every certificate
        // returned needs one of its own.
        if (X509_up_ref(certificate) == 1) {
            certificates.emplace_back(certificate);
        }
    }
    return certificates;
}

// X509_cmp returns 0 for equal certificates, so this finds an equal one even when it is another
// object.
bool carriesCertificate(CMS_ContentInfo* cms, X509* certificate) {
    for (const X509Ptr& carried : messageCertificates(cms)) {
        if (X509_cmp(carried.get(), certificate) == 0) {
            return true;
        }
    }
    return false;
}

X509Ptr signerCertificate(CMS_ContentInfo* cms, CMS_SignerInfo* signer) {
    for (X509Ptr& certificate : messageCertificates(cms)) {
        // The comparison uses whichever identifier the signer has, issuer and serial number or key
        // identifier, and 0 means a match. The certificate is moved out of the temporary list, so
        // the caller owns it independently of the message.
        if (CMS_SignerInfo_cert_cmp(signer, certificate.get()) == 0) {
            return std::move(certificate);
        }
    }
    return nullptr;
}

DWORD signerCount(CMS_ContentInfo* cms) {
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    ERR_clear_error();
    return signers == nullptr ? 0 : static_cast<DWORD>(sk_CMS_SignerInfo_num(signers));
}

// The signer stays owned by the message, so the pointer must not be freed or outlive it. A message
// without signers counts 0 and refuses every index.
Status signerAt(CMS_ContentInfo* cms, DWORD index, CMS_SignerInfo*& out) {
    if (index >= signerCount(cms)) {
        return kInvalidIndex;
    }
    out = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), static_cast<int>(index));
    return kOk;
}

namespace {

constexpr std::uint8_t kTagInteger = 0x02;
constexpr std::uint8_t kTagOctetString = 0x04;
constexpr std::uint8_t kTagSet = 0x31;
constexpr std::uint8_t kTagExplicit0 = 0xA0;

// A ContentInfo around a SignedData in DER, taken apart where the encapsulated content goes.
struct SignedLayout {
    // All members are views into the DER given to layoutOf, so that buffer must outlive the
    // layout.
    ByteView type;     // the ContentInfo's content type, whole
    ByteView version;  // the SignedData's first two items, whole
    ByteView digests;
    ByteView contentType;        // the encapsulated content type, whole
    std::optional<Tlv> content;  // the encapsulated content's OCTET STRING, when carried
    ByteView after;              // certificates, revocation lists and signers, as they are
};

// A wrong tag gives nothing just as an unreadable item does; layoutOf then gives up on the whole
// encoding instead of trying another tag.
std::optional<Tlv> take(ByteView& in, std::uint8_t tag) {
    auto item = takeTlv(in);
    return item && item->tag == tag ? item : std::nullopt;
}

// Goes down one level at a time: ContentInfo, [0], SignedData, encapsulated content. Wherever the
// shape allows nothing more, the rest must be empty, since leftover bytes would be lost when the
// layout is encoded again.
std::optional<SignedLayout> layoutOf(ByteView der) {
    ByteView rest = der;
    const auto info = take(rest, kTagSequence);
    if (!info || !rest.empty()) {
        return std::nullopt;
    }
    ByteView infoBody = info->content;
    const auto type = take(infoBody, kTagOid);
    const auto wrapped = take(infoBody, kTagExplicit0);
    if (!type || !wrapped || !infoBody.empty()) {
        return std::nullopt;
    }
    ByteView wrappedBody = wrapped->content;
    const auto signedData = take(wrappedBody, kTagSequence);
    if (!signedData || !wrappedBody.empty()) {
        return std::nullopt;
    }
    SignedLayout layout;
    ByteView after = signedData->content;
    const auto version = take(after, kTagInteger);
    const auto digests = take(after, kTagSet);
    const auto encapsulated = take(after, kTagSequence);
    if (!version || !digests || !encapsulated) {
        return std::nullopt;
    }
    ByteView encapsulatedBody = encapsulated->content;
    const auto contentType = take(encapsulatedBody, kTagOid);
    if (!contentType) {
        return std::nullopt;
    }
    // A missing [0] is valid and means a detached message; content then stays empty. When present,
    // it must hold exactly one primitive OCTET STRING.
    if (!encapsulatedBody.empty()) {
        const auto explicitContent = take(encapsulatedBody, kTagExplicit0);
        if (!explicitContent || !encapsulatedBody.empty()) {
            return std::nullopt;
        }
        ByteView octets = explicitContent->content;
        layout.content = take(octets, kTagOctetString);
        if (!layout.content || !octets.empty()) {
            return std::nullopt;
        }
    }
    layout.type = type->whole;
    layout.version = version->whole;
    layout.digests = digests->whole;
    layout.contentType = contentType->whole;
    // After the encapsulated content is taken, the remainder is kept unparsed, so certificates and
    // signatures are written back byte for byte.
    layout.after = after;
    return layout;
}

// The DER of `layout` carrying `content`, or none; where the content starts in it goes to
// `contentOffset`.
Bytes encodeLayout(const SignedLayout& layout, const ByteView* content,
                   std::size_t& contentOffset) {
    // Lengths are computed from the inside out, because each DER header states the size of what
    // follows it. For 200 bytes of content the OCTET STRING takes 3 + 200 = 203 bytes, the [0]
    // around it 3 + 203 = 206, and with an 11-byte content type the encapsulated length is 217.
    const std::size_t octets = content ? headerSize(content->size()) + content->size() : 0;
    const std::size_t explicitContent = content ? headerSize(octets) + octets : 0;
    const std::size_t encapsulatedLength = layout.contentType.size() + explicitContent;
    const std::size_t signedLength = layout.version.size() + layout.digests.size() +
                                     headerSize(encapsulatedLength) + encapsulatedLength +
                                     layout.after.size();
    const std::size_t wrappedLength = headerSize(signedLength) + signedLength;
    const std::size_t infoLength = layout.type.size() + headerSize(wrappedLength) + wrappedLength;

    Bytes out;
    // Reserving the final size up front keeps large content from being moved by a growing buffer.
    out.reserve(headerSize(infoLength) + infoLength);
    const auto append = [&out](ByteView bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    appendHeader(out, kTagSequence, infoLength);
    append(layout.type);
    appendHeader(out, kTagExplicit0, wrappedLength);
    appendHeader(out, kTagSequence, signedLength);
    append(layout.version);
    append(layout.digests);
    appendHeader(out, kTagSequence, encapsulatedLength);
    append(layout.contentType);
    if (content) {
        appendHeader(out, kTagExplicit0, octets);
        appendHeader(out, kTagOctetString, content->size());
        // Set only when content is written; otherwise the caller's value stays as it was.
        contentOffset = out.size();
        append(*content);
    }
    append(layout.after);
    return out;
}

}  // namespace

std::optional<Bytes> attachContent(ByteView detachedDer, ByteView content) {
    const auto layout = layoutOf(detachedDer);
    // A message that already carries content is refused rather than having it replaced.
    if (!layout || layout->content) {
        return std::nullopt;
    }
    std::size_t offset = 0;
    return encodeLayout(*layout, &content, offset);
}

std::optional<ContentSplit> detachContent(ByteView der) {
    const auto layout = layoutOf(der);
    if (!layout || !layout->content) {
        return std::nullopt;
    }
    const ByteView content = layout->content->content;
    std::size_t unused = 0;
    // The content view points into der itself, so the pointer difference is its offset there.
    return ContentSplit{encodeLayout(*layout, nullptr, unused),
                        static_cast<std::size_t>(content.data() - der.data()), content.size()};
}

// The view points into the message's own string and is valid only while that message lives and its
// content is not replaced. An empty string that is present gives an empty view, not nothing.
std::optional<ByteView> attachedContent(CMS_ContentInfo* cms) {
    ASN1_OCTET_STRING** content = CMS_get0_content(cms);
    if (content == nullptr || *content == nullptr) {
        return std::nullopt;
    }
    return ByteView(ASN1_STRING_get0_data(*content),
                    static_cast<std::size_t>(ASN1_STRING_length(*content)));
}

// Encodes the integer, strips the tag and length with takeTlv, and reverses the rest. Serial
// number 128 is 02 02 00 80 in DER, so the result is 80 00: the leading zero that keeps it
// positive is kept and ends up last.
std::optional<Bytes> littleEndianSerial(const ASN1_INTEGER* serial) {
    const int length = i2d_ASN1_INTEGER(const_cast<ASN1_INTEGER*>(serial), nullptr);
    if (length <= 0) {
        ERR_clear_error();
        return std::nullopt;
    }
    Bytes der(static_cast<std::size_t>(length));
    unsigned char* p = der.data();
    i2d_ASN1_INTEGER(const_cast<ASN1_INTEGER*>(serial), &p);
    ByteView rest(der);
    const auto item = takeTlv(rest);
    if (!item) {
        return std::nullopt;
    }
    return Bytes(item->content.rbegin(), item->content.rend());
}

Status signerIdOf(CMS_SignerInfo* signer, SignerId& out) {
    ASN1_OCTET_STRING* keyId = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    if (CMS_SignerInfo_get0_signer_id(signer, &keyId, &issuer, &serial) != 1) {
        ERR_clear_error();
        return CRYPT_E_ASN1_BADTAG;
    }
    // A signer is named either by key identifier or by issuer and serial number. The pointers
    // belong to the signer, so the bytes are copied into out, which may then outlive the message.
    if (keyId != nullptr) {
        const unsigned char* data = ASN1_STRING_get0_data(keyId);
        out = {CERT_ID_KEY_IDENTIFIER, Bytes(data, data + ASN1_STRING_length(keyId)), {}};
        return kOk;
    }
    const unsigned char* name = nullptr;
    std::size_t nameLength = 0;
    auto littleEndian = serial == nullptr ? std::nullopt : littleEndianSerial(serial);
    if (issuer == nullptr || X509_NAME_get0_der(issuer, &name, &nameLength) != 1 || !littleEndian) {
        ERR_clear_error();
        return CRYPT_E_ASN1_BADTAG;
    }
    out = {CERT_ID_ISSUER_SERIAL_NUMBER, Bytes(name, name + nameLength), std::move(*littleEndian)};
    return kOk;
}

}  // namespace devcsp
