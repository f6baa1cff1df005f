// What a request's text should read as: nlohmann::json::parse of the whole text, with the
// host's two hardening rules on top (a NUL byte is refused, and so is nesting deeper than the
// limit). Header-only, so the fuzz targets, built without the test support library, share it.
#pragma once

#include <cmath>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace zolvane::test {

inline std::size_t nestingDepth(const nlohmann::json& value) {
    std::size_t deepest = 0;
    if (value.is_structured()) {
        for (const auto& element : value) {
            deepest = std::max(deepest, nestingDepth(element));
        }
        return deepest + 1;
    }
    return 0;
}

inline std::optional<nlohmann::json> referenceParse(std::string_view text, std::size_t maxDepth) {
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || nestingDepth(value) > maxDepth) {
        return std::nullopt;
    }
    return value;
}

// Equal values of equal kinds: 1, 1u and 1.0 differ, and so do 0.0 and -0.0.
inline bool sameJson(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.type() != b.type()) {
        return false;
    }
    if (a.is_number_float()) {
        const double x = a.get<double>();
        const double y = b.get<double>();
        return x == y && std::signbit(x) == std::signbit(y);
    }
    if (a.is_object()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if (i.key() != j.key() || !sameJson(i.value(), j.value())) {
                return false;
            }
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!sameJson(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}

}  // namespace zolvane::test
