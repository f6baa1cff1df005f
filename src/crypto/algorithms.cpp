/*
 * Looks up the hash for a GOST public-key OID in one fixed table. Both public functions search it
 * through find(), so the ALG_ID and the OID text given for one key come from the same row.
 */
#include "crypto/algorithms.h"

#include <array>
#include <string_view>

namespace zolvane {
namespace {

struct GostAlgorithm {
    std::string_view publicKeyOid;
    ALG_ID hashAlgId;
    const char* hashOid;
};

constexpr std::array<GostAlgorithm, 3> kGostAlgorithms{{
    {"1.2.643.2.2.19", CALG_GR3411, "1.2.643.2.2.9"},                  // GOST R 34.10-2001
    {"1.2.643.7.1.1.1.1", CALG_GR3411_2012_256, "1.2.643.7.1.1.2.2"},  // 34.10-2012, 256-bit
    {"1.2.643.7.1.1.1.2", CALG_GR3411_2012_512, "1.2.643.7.1.1.2.3"},  // 34.10-2012, 512-bit
}};

const GostAlgorithm* find(const char* oid) {
    // Must come before the string_view, whose construction from a null pointer is undefined.
    if (oid == nullptr) return nullptr;
    const std::string_view text(oid);
    for (const GostAlgorithm& algorithm : kGostAlgorithms) {
        if (algorithm.publicKeyOid == text) return &algorithm;
    }
    return nullptr;
}

}  // namespace

ALG_ID GetHashAlgorithmByPubliKeyAlgorithm(const char* oid) {
    const GostAlgorithm* algorithm = find(oid);
    return algorithm != nullptr ? algorithm->hashAlgId : 0;
}

const char* GetHashAlgorithmOIDByPubliKeyAlgorithm(const char* oid) {
    const GostAlgorithm* algorithm = find(oid);
    // Both results are string literals, so the caller may keep the pointer and must not free it.
    return algorithm != nullptr ? algorithm->hashOid : "";
}

}  // namespace zolvane
