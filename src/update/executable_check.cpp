#include "update/executable_check.h"

#include <fcntl.h>
#include <array>
#include <cerrno>
#include <string_view>

#include "update/unique_fd.h"

namespace zolvane {
namespace {

constexpr std::size_t WINDOW = 512;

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

bool isValidExecutableFile(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    char buffer[WINDOW];
    std::size_t got = 0;
    while (got < WINDOW) {
        const ssize_t n = ::read(fd.get(), buffer + got, WINDOW - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    const std::string_view head(buffer, got);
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
