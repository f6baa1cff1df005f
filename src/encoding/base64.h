// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks) between bytes and text.
// One encoder and two decoders: a lenient one for request members, which takes whatever
// valid prefix it is given, and a strict one for update signatures, which accepts only a
// complete, correctly padded text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zolvane {

// Position in this text is a character's 6-bit value. Constant-initialised, so it is
// usable from any other global's constructor.
inline constexpr std::string_view base64_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(const unsigned char* bytes, std::size_t length);

// Decodes up to the first "=" or the first character outside the alphabet and ignores the
// rest; never fails. A caller that must know the whole text was used has to check itself.
std::string base64_decode(const std::string& text);

// True only for a non-empty, padded text of whole groups; on false `out` is empty.
// Unused bits before the padding are not checked.
bool base64_decode_strict(const std::string& text, std::string& out);

// True when base64_decode uses the whole text: Base64 characters, then at most two "=", then
// nothing but trailing CR, LF, space or tab, and no lone character after the last full group.
// Documents and signatures are checked with it first, so that a text the lenient decoder would
// cut short is refused instead of signed or verified in part.
bool isCompleteBase64(const std::string& text);

}  // namespace zolvane
