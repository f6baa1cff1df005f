// Runs every codec and both Windows-1251 conversions on arbitrary bytes and aborts on any
// broken property: a round trip that loses data, a strict accept the lenient decoder reads
// differently, a hex accept that does not match its digits, or UTF-8 output that is invalid.
#include "encoding/base64.h"
#include "encoding/cp1251.h"
#include "encoding/hex.h"

#include <utf8.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void require(bool property) {
    if (!property) std::abort();
}

const unsigned char* bytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

void checkBase64(const std::string& input) {
    const std::string encoded = zolvane::base64_encode(bytesOf(input), input.size());
    require(encoded.size() == (input.size() + 2) / 3 * 4);
    require(zolvane::base64_decode(encoded) == input);
    // A prefix of valid Base64 carries whole bytes: six bits per character, rounded down.
    const std::size_t prefix = encoded.size() / 2;
    require(zolvane::base64_decode(encoded.substr(0, prefix)) == input.substr(0, prefix * 6 / 8));
    std::string strict = "left over";
    if (input.empty()) {
        require(!zolvane::base64_decode_strict(encoded, strict) && strict.empty());
    } else {
        require(zolvane::base64_decode_strict(encoded, strict) && strict == input);
    }

    // The input as a text: whatever the strict decoder accepts, the lenient one reads the same;
    // whatever it refuses leaves nothing behind.
    const std::string lenient = zolvane::base64_decode(input);
    require(lenient.size() <= input.size() / 4 * 3 + 2);
    std::string decoded = "left over";
    if (zolvane::base64_decode_strict(input, decoded)) {
        require(decoded == lenient);
    } else {
        require(decoded.empty());
    }
}

// The digits the decoder should have read: the text without its separators, upper-cased as the
// "C" locale does (the fuzzer never sets another).
std::string hexDigitsOf(const std::string& text) {
    std::string digits;
    for (const char c : text) {
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
        digits.push_back(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return digits;
}

void checkHex(const std::string& input) {
    const std::string encoded = zolvane::hex_encode(bytesOf(input), input.size());
    require(encoded.size() == input.size() * 2);
    require(zolvane::hex_decode(encoded) == input);

    const std::string decoded = zolvane::hex_decode(input);
    if (!decoded.empty()) {
        require(zolvane::hex_encode(bytesOf(decoded), decoded.size()) == hexDigitsOf(input));
    }
}

void checkCp1251(const std::string& input) {
    const std::string utf8 = zolvane::AnsiToUtf8(input);
    require(utf8::is_valid(utf8.begin(), utf8.end()));
    require(utf8::distance(utf8.begin(), utf8.end()) == static_cast<std::ptrdiff_t>(input.size()));
    if (input.find('\x98') == std::string::npos) require(zolvane::Utf8ToAnsi(utf8) == input);

    const std::string ansi = zolvane::Utf8ToAnsi(input);
    if (utf8::is_valid(input.begin(), input.end())) {
        require(static_cast<std::ptrdiff_t>(ansi.size()) ==
                utf8::distance(input.begin(), input.end()));
    } else {
        require(ansi == input);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    checkBase64(input);
    checkHex(input);
    checkCp1251(input);
    return 0;
}
