/*
 * Draws 16 bytes from getrandom and spells them out in hex after "resp_". The id is built only
 * once the whole array is filled, so a failed draw gives no id at all.
 */
#include "chunking/session_id.h"

#include <sys/random.h>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace zolvane {
namespace {

constexpr std::size_t RANDOM_BYTES = 16;

bool fillRandom(std::array<std::uint8_t, RANDOM_BYTES>& bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // May deliver fewer bytes than asked for, so each round requests only the missing rest,
        // placed behind what has arrived.
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::string> randomResponseSessionId() {
    std::array<std::uint8_t, RANDOM_BYTES> bytes{};
    if (!fillRandom(bytes)) {
        return std::nullopt;
    }
    constexpr char digits[] = "0123456789abcdef";
    std::string id = "resp_";
    for (const std::uint8_t byte : bytes) {
        // High half first: 0x3A becomes "3a".
        id += digits[byte >> 4];
        id += digits[byte & 0x0F];
    }
    return id;
}

}  // namespace zolvane
