// Arbitrary bytes as a downloaded update manifest: through the checks the host makes, and
// through the canonical text, which must not depend on how the served text was laid out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const zolvane::ManifestCheck check =
            zolvane::checkManifest(text, "1.0.2", "linux/x64/host");
        // Without the publisher's key no input can get past the signature.
        if (check.verdict != zolvane::ManifestVerdict::ParseError &&
            check.verdict != zolvane::ManifestVerdict::SignatureInvalid) {
            std::abort();
        }
    } catch (const nlohmann::json::exception&) {
        // Members of the wrong kind: the main loop answers these with its parse error.
    }

    const nlohmann::json manifest = nlohmann::json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) {
        return 0;
    }
    const auto canonical = zolvane::canonicalManifestText(manifest);
    if (!canonical) {
        return 0;
    }
    // The publisher signs the canonical text; the host rebuilds it from whatever layout the
    // server sends. Both layouts below must give the same bytes back.
    for (const std::string& served : {manifest.dump(), manifest.dump(2)}) {
        if (zolvane::canonicalManifestText(nlohmann::json::parse(served)) != canonical) {
            std::abort();
        }
    }
    return 0;
}
