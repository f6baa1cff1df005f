/*
 * Converts text between Windows-1251 and UTF-8 through iconv. The string converters share one loop
 * that drains iconv through a fixed chunk, and differ only in direction and in what they do with
 * input that cannot be converted. The PIN converter stays out of that loop and makes a single
 * iconv call into a buffer sized beforehand.
 */
#include "devcsp/lib/core/cp1251.h"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <type_traits>

namespace devcsp {
namespace {

struct IconvClose {
    void operator()(iconv_t cd) const noexcept { iconv_close(cd); }
};
using IconvPtr = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvClose>;

enum class Unmappable { Fail, Replace };

std::optional<std::string> convert(const char* to, const char* from, std::string_view text,
                                   Unmappable unmappable) {
    const iconv_t opened = iconv_open(to, from);
    // iconv_open reports failure as -1, not null, so the test must come before IconvPtr takes the
    // handle and later closes it.
    if (opened == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    const IconvPtr cd(opened);
    std::string out;
    char chunk[256];
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    while (inLeft > 0) {
        char* o = chunk;
        std::size_t oLeft = sizeof chunk;
        const std::size_t rc = iconv(cd.get(), &in, &inLeft, &o, &oLeft);
        out.append(chunk, static_cast<std::size_t>(o - chunk));
        // E2BIG only means the chunk is full; iconv has already advanced the input. 300 Cyrillic
        // letters leave as 256, 256 and 88 bytes.
        if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) {
            continue;
        }
        if (unmappable == Unmappable::Fail) {
            return std::nullopt;
        }
        // Skip the offending UTF-8 sequence: its lead byte and any continuation bytes.
        out.push_back('?');
        // The first byte goes unconditionally, so the loop advances even on a stray continuation
        // byte.
        ++in;
        --inLeft;
        while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
            ++in;
            --inLeft;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> cp1251ToUtf8(std::string_view text) {
    return convert("UTF-8", "CP1251", text, Unmappable::Fail);
}

std::optional<std::string> utf8ToCp1251(std::string_view text) {
    return convert("CP1251", "UTF-8", text, Unmappable::Fail);
}

std::string utf8ToCp1251Lossy(std::string_view text) {
    // Replace mode never gives up on a character, so the empty fallback is used only when
    // iconv_open fails.
    return convert("CP1251", "UTF-8", text, Unmappable::Replace).value_or(std::string());
}

std::optional<zolvane::SecretString> cp1251SecretToUtf8(std::string_view text) {
    const iconv_t opened = iconv_open("UTF-8", "CP1251");
    if (opened == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    const IconvPtr cd(opened);
    // Every Windows-1251 character takes at most three bytes in UTF-8.
    zolvane::SecretString secret(text.size() * 3 + 1);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* out = secret.data();
    std::size_t outLeft = secret.size();
    if (iconv(cd.get(), &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    // outLeft is the space iconv did not use, so the difference is the length written.
    secret.shrink(secret.size() - outLeft);
    return secret;
}

}  // namespace devcsp
