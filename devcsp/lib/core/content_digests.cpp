/*
 * Runs several digests over one stream of content, so that each hash can be asked for once the
 * stream has ended. The order is start, any number of updates, finish, then get. A digest that
 * fails is marked and dropped while the others go on.
 */
#include "devcsp/lib/core/content_digests.h"

#include <openssl/err.h>

#include <algorithm>

#include "devcsp/lib/core/msg_codes.h"

namespace devcsp {

void ContentDigests::start(const std::vector<const GostHash*>& hashes) {
    running_.clear();
    for (const GostHash* hash : hashes) {
        // Hashes are told apart by address, here and in get, so a hash must be passed as the same
        // object both times.
        const bool known = std::any_of(running_.begin(), running_.end(),
                                       [hash](const Running& r) { return r.hash == hash; });
        if (known) {
            continue;
        }
        Running digest;
        digest.hash = hash;
        digest.context = startDigest(*hash);
        // A digest that could not start keeps its entry, so that get answers NTE_FAIL and not that
        // the hash was never asked for.
        digest.failed = digest.context == nullptr;
        running_.push_back(std::move(digest));
    }
}

void ContentDigests::update(ByteView piece) {
    for (Running& digest : running_) {
        if (digest.context != nullptr &&
            EVP_DigestUpdate(digest.context.get(), piece.data(), piece.size()) != 1) {
            ERR_clear_error();
            digest.context.reset();
            digest.failed = true;
        }
    }
}

void ContentDigests::finish() {
    for (Running& digest : running_) {
        if (digest.context == nullptr) {
            continue;
        }
        Bytes value(EVP_MAX_MD_SIZE);
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(digest.context.get(), value.data(), &length) == 1) {
            value.resize(length);
            digest.value = std::move(value);
        } else {
            ERR_clear_error();
            digest.failed = true;
        }
        // Without a context, later updates and a second finish pass this digest by and leave its
        // value alone.
        digest.context.reset();
    }
}

Status ContentDigests::get(const GostHash& hash, Bytes& out) const {
    for (const Running& digest : running_) {
        if (digest.hash == &hash) {
            if (digest.failed) {
                return NTE_FAIL;
            }
            out = digest.value;
            return kOk;
        }
    }
    return kMsgError;
}

}  // namespace devcsp
