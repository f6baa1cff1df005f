/*
 * Judges content by its opening bytes alone: text that looks like markup is refused, then one of
 * the listed magics must stand at the very start.
 */
#include "update/executable_check.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zolvane {
namespace {

constexpr std::size_t WINDOW = 512;

// The first literal is split because a hex escape takes in every hex digit after it, and E is one.
constexpr std::array<std::string_view, 5> executableMagics{
    std::string_view("\x7F"
                     "ELF",
                     4),
    std::string_view("\xCE\xFA\xED\xFE", 4),
    std::string_view("\xCF\xFA\xED\xFE", 4),
    std::string_view("\xFE\xED\xFA\xCE", 4),
    std::string_view("\xFE\xED\xFA\xCF", 4),
};

bool looksLikeMarkup(std::string_view head) {
    return head.starts_with("<?xml") || head.find("<Error>") != std::string_view::npos ||
           head.starts_with("<!DOCTYPE") || head.find("<html") != std::string_view::npos ||
           head.find("<HTML") != std::string_view::npos;
}

}  // namespace

bool isValidExecutable(const Bytes& content) {
    // Content of 2000 bytes gives a 512-byte head; 3 bytes give a 3-byte head, too short for a
    // magic.
    const std::string_view head(reinterpret_cast<const char*>(content.data()),
                                std::min(content.size(), WINDOW));
    if (head.size() < 4 || looksLikeMarkup(head)) {
        return false;
    }
    for (const std::string_view magic : executableMagics) {
        if (head.starts_with(magic)) {
            return true;
        }
    }
    return false;
}

}  // namespace zolvane
