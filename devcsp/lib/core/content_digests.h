// Digests of a content that arrives in pieces, one for each GOST hash named when it starts, so
// that the content can be verified or signed afterwards without being kept.
#pragma once

#include <vector>

#include "devcsp/lib/core/gost.h"

namespace devcsp {

class ContentDigests {
public:
    // One digest per distinct hash of `hashes`.
    void start(const std::vector<const GostHash*>& hashes);
    void update(ByteView piece);
    void finish();
    // The finished digest with `hash`: NTE_FAIL when it could not be computed, kMsgError when
    // the hash was not among those started.
    Status get(const GostHash& hash, Bytes& out) const;

private:
    struct Running {
        const GostHash* hash = nullptr;
        EvpMdCtxPtr context;  // null once finished, or when the digest failed
        Bytes value;
        bool failed = false;
    };
    std::vector<Running> running_;
};

}  // namespace devcsp
