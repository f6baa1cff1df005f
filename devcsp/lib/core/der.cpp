/*
 * Reads and writes DER by hand, leaving only object identifiers to OpenSSL. The readers peel items
 * off the front of a view with takeTlv and treat bytes left over after a structure as an error;
 * the writers build contents first and wrap them outwards, because a header needs the finished
 * length. Items from takeTlv are views into the caller's bytes, while the split functions return
 * copies.
 */
#include "devcsp/lib/core/der.h"

#include <openssl/objects.h>

#include "devcsp/common/ossl_ptr.h"

namespace devcsp {
namespace {

using Asn1ObjectPtr = OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;

}  // namespace

// `in` moves forward only on success; after a failure it is unchanged.
std::optional<Tlv> takeTlv(ByteView& in) {
    // Five set low bits announce a tag that continues in further bytes, which is refused.
    if (in.size() < 2 || (in[0] & 0x1F) == 0x1F) {
        return std::nullopt;
    }
    std::size_t header = 2;
    std::size_t length = in[1];
    if (length & 0x80) {
        const std::size_t octets = length & 0x7F;
        // Zero octets would mean the indefinite length, which DER forbids. The cap of four keeps
        // the value within 32 bits: 82 01 2C gives length 300 and a header of 4 bytes.
        if (octets == 0 || octets > 4 || in.size() < 2 + octets) {
            return std::nullopt;
        }
        length = 0;
        for (std::size_t i = 0; i < octets; ++i) {
            length = (length << 8) | in[2 + i];
        }
        header += octets;
    }
    // Subtracting avoids an overflow that header + length could have; the checks above ensure that
    // the header itself fits.
    if (in.size() - header < length) {
        return std::nullopt;
    }
    Tlv item{in[0], in.subspan(header, length), in.first(header + length)};
    in = in.subspan(header + length);
    return item;
}

void appendHeader(Bytes& out, std::uint8_t tag, std::size_t length) {
    out.push_back(tag);
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    // Octets are collected lowest first and written out backwards: 300 is stored as 2C 01 and
    // written as 82 01 2C.
    std::uint8_t octets[sizeof length];
    std::size_t count = 0;
    for (std::size_t rest = length; rest != 0; rest >>= 8) {
        octets[count++] = static_cast<std::uint8_t>(rest & 0xFF);
    }
    out.push_back(static_cast<std::uint8_t>(0x80 | count));
    while (count > 0) {
        out.push_back(octets[--count]);
    }
}

std::size_t headerSize(std::size_t length) {
    std::size_t size = 2;
    // Must agree with appendHeader: a length below 0x80 never enters the loop and gives 2, while
    // 300 adds two octets and gives 4.
    for (std::size_t rest = length; length >= 0x80 && rest != 0; rest >>= 8) {
        ++size;
    }
    return size;
}

void appendTlv(Bytes& out, std::uint8_t tag, ByteView content) {
    appendHeader(out, tag, content.size());
    out.insert(out.end(), content.begin(), content.end());
}

std::optional<std::string> oidText(ByteView content) {
    Bytes item;
    // d2i_ASN1_OBJECT parses a whole item, so the bare content gets its tag and length back first.
    appendTlv(item, kTagOid, content);
    const unsigned char* p = item.data();
    const Asn1ObjectPtr object(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(item.size())));
    if (object == nullptr) {
        return std::nullopt;
    }
    char text[128];
    // The final 1 asks for dotted digits even when OpenSSL knows a name. The result is the full
    // text length, so a value that reaches the buffer size means the text was cut.
    const int length = OBJ_obj2txt(text, sizeof text, object.get(), 1);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) {
        return std::nullopt;
    }
    return std::string(text, static_cast<std::size_t>(length));
}

std::optional<Bytes> oidItem(const std::string& text) {
    const Asn1ObjectPtr object(OBJ_txt2obj(text.c_str(), 1));
    if (object == nullptr) {
        return std::nullopt;
    }
    // The first call only measures; the second writes and advances its pointer, hence the separate
    // p.
    const int length = i2d_ASN1_OBJECT(object.get(), nullptr);
    if (length <= 0) {
        return std::nullopt;
    }
    Bytes item(static_cast<std::size_t>(length));
    unsigned char* p = item.data();
    i2d_ASN1_OBJECT(object.get(), &p);
    return item;
}

std::optional<std::pair<std::string, Bytes>> splitAlgorithm(ByteView algorithm) {
    auto sequence = takeTlv(algorithm);
    if (!sequence || sequence->tag != kTagSequence || !algorithm.empty()) {
        return std::nullopt;
    }
    ByteView inner = sequence->content;
    auto oid = takeTlv(inner);
    if (!oid || oid->tag != kTagOid) {
        return std::nullopt;
    }
    auto text = oidText(oid->content);
    if (!text) {
        return std::nullopt;
    }
    Bytes parameters;
    // Parameters keep their own tag and length, so joinPublicKeyInfo can append them unchanged.
    if (!inner.empty()) {
        auto item = takeTlv(inner);
        if (!item || !inner.empty()) {
            return std::nullopt;
        }
        parameters.assign(item->whole.begin(), item->whole.end());
    }
    return std::pair{std::move(*text), std::move(parameters)};
}

std::optional<PublicKeyParts> splitPublicKeyInfo(ByteView spki) {
    auto sequence = takeTlv(spki);
    if (!sequence || sequence->tag != kTagSequence || !spki.empty()) {
        return std::nullopt;
    }
    ByteView inner = sequence->content;
    auto algorithm = takeTlv(inner);
    auto bits = takeTlv(inner);
    // The first content octet of a BIT STRING counts the unused bits of the last one, 0 to 7. The
    // test for empty content must precede reading it.
    if (!algorithm || !bits || bits->tag != kTagBitString || bits->content.empty() ||
        bits->content[0] > 7 || !inner.empty()) {
        return std::nullopt;
    }
    auto split = splitAlgorithm(algorithm->whole);
    if (!split) {
        return std::nullopt;
    }
    PublicKeyParts parts;
    parts.algorithmOid = std::move(split->first);
    parts.parameters = std::move(split->second);
    parts.unusedBits = bits->content[0];
    parts.keyBits.assign(bits->content.begin() + 1, bits->content.end());
    return parts;
}

// parts.parameters must be empty or already encoded; it is copied in without a check.
std::optional<Bytes> joinPublicKeyInfo(const PublicKeyParts& parts) {
    auto oid = oidItem(parts.algorithmOid);
    if (!oid || parts.unusedBits > 7) {
        return std::nullopt;
    }
    Bytes algorithm = std::move(*oid);
    algorithm.insert(algorithm.end(), parts.parameters.begin(), parts.parameters.end());
    Bytes bits{parts.unusedBits};
    bits.insert(bits.end(), parts.keyBits.begin(), parts.keyBits.end());
    Bytes body;
    appendTlv(body, kTagSequence, algorithm);
    appendTlv(body, kTagBitString, bits);
    Bytes spki;
    appendTlv(spki, kTagSequence, body);
    return spki;
}

}  // namespace devcsp
