// The little DER the provider takes apart and puts together itself: tag-length-value items,
// object identifiers as text, and subject public key info.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace devcsp {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kTagBitString = 0x03;
inline constexpr std::uint8_t kTagOid = 0x06;
inline constexpr std::uint8_t kTagSequence = 0x30;

struct Tlv {
    std::uint8_t tag = 0;
    ByteView content;
    ByteView whole;
};

// Takes one item (single-byte tag, definite length) off the front of `in`.
std::optional<Tlv> takeTlv(ByteView& in);
void appendTlv(Bytes& out, std::uint8_t tag, ByteView content);
// The tag and length octets of an item whose content is `length` bytes, and how many they are.
void appendHeader(Bytes& out, std::uint8_t tag, std::size_t length);
std::size_t headerSize(std::size_t length);

// Dotted-decimal text of an OBJECT IDENTIFIER's content octets, and back to a whole item.
std::optional<std::string> oidText(ByteView content);
std::optional<Bytes> oidItem(const std::string& text);

// SubjectPublicKeyInfo split into the parts CERT_PUBLIC_KEY_INFO holds.
struct PublicKeyParts {
    std::string algorithmOid;
    Bytes parameters;  // the parameters item, empty when absent
    Bytes keyBits;     // the BIT STRING's bits
    std::uint8_t unusedBits = 0;
};
std::optional<PublicKeyParts> splitPublicKeyInfo(ByteView spki);
std::optional<Bytes> joinPublicKeyInfo(const PublicKeyParts& parts);

// AlgorithmIdentifier split into its OID text and the parameters item (empty when absent).
std::optional<std::pair<std::string, Bytes>> splitAlgorithm(ByteView algorithm);

}  // namespace devcsp
