/*
 * Both checks run a trial conversion from UTF-8 with iconv and discard the output; only success
 * counts.
 */
#include "devcsp/tool/text_check.h"

#include <iconv.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace devcsp::tool {
namespace {

struct IconvCloser {
    void operator()(iconv_t cd) const noexcept { iconv_close(cd); }
};
using IconvPtr = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

bool converts(std::string_view text, const char* to) {
    const iconv_t cd = iconv_open(to, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    // Owned only after the check, since the failure value -1 must not be closed.
    const IconvPtr owner(cd);
    std::string in(text);
    // One input byte becomes at most four output bytes, as in UTF-32, so lack of room cannot cause
    // a failure.
    std::vector<char> out(4 * text.size() + 4);
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    return iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
}

}  // namespace

bool isValidUtf8(std::string_view text) { return converts(text, "UTF-32LE"); }

bool fitsWindows1251(std::string_view text) { return converts(text, "WINDOWS-1251"); }

}  // namespace devcsp::tool
