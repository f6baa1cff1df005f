#include "chunking/chunk_number.h"

#include <limits>

namespace zolvane {

std::uint64_t chunkNumber(const nlohmann::json& number) {
    constexpr auto outOfRange = std::numeric_limits<std::uint64_t>::max();
    if (number.is_number_unsigned()) {
        return number.get<std::uint64_t>();
    }
    if (number.is_number_integer()) {
        return static_cast<std::uint64_t>(number.get<std::int64_t>());
    }
    const double value = number.get<double>();
    // 2^64 itself is the first double that no longer fits; comparing this way also refuses NaN.
    if (!(value >= 0.0 && value < 18446744073709551616.0)) {
        return outOfRange;
    }
    return static_cast<std::uint64_t>(value);
}

}  // namespace zolvane
