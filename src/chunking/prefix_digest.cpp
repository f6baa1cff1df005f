#include "chunking/prefix_digest.h"

#include <algorithm>

#include "encoding/base64_alphabet.h"
#include "encoding/base64_groups.h"

namespace zolvane {
namespace {

using base64_alphabet::NOT_BASE64;
using base64_alphabet::sextet;
using base64_groups::alphabetRun;
using base64_groups::decodeGroup;
using base64_groups::decodeGroups;

// The groups decoded per call of the digest: their 48 KiB of bytes stay in the processor's
// cache between decoding and hashing, and live on the stack, so adding a piece allocates nothing.
constexpr std::size_t BLOCK_GROUPS = 16384;

}  // namespace

void PrefixDigest::add(std::string_view piece) {
    characters_ += piece.size();
    std::size_t at = 0;
    while (at < piece.size() && !refused_) {
        if (held_ == 0 && !ended_) {
            const std::size_t groups = alphabetRun(piece.substr(at)) / 4;
            if (groups > 0) {
                hashGroups(piece.data() + at, groups);
                at += 4 * groups;
                continue;
            }
        }
        take(piece[at++]);
    }
}

void PrefixDigest::take(char c) {
    if (ended_) {
        refused_ = true;
        return;
    }
    if (c == '=') {
        // Padding stands in the third and fourth places of a group only.
        if (held_ < 2) {
            refused_ = true;
            return;
        }
        ++padding_;
    } else if (padding_ > 0 || sextet(c) == NOT_BASE64) {
        refused_ = true;
        return;
    }
    group_[held_++] = c;
    if (held_ < group_.size()) return;
    unsigned char out[3];
    feed(out, decodeGroup(group_.data(), group_.size() - padding_, out));
    held_ = 0;
    ended_ = padding_ > 0;
}

void PrefixDigest::hashGroups(const char* text, std::size_t groups) {
    std::array<unsigned char, 3 * BLOCK_GROUPS> block;
    while (groups > 0) {
        const std::size_t count = std::min(groups, BLOCK_GROUPS);
        decodeGroups(text, count, block.data());
        feed(block.data(), 3 * count);
        text += 4 * count;
        groups -= count;
    }
}

void PrefixDigest::feed(const unsigned char* bytes, std::size_t length) {
    bytes_ += length;
    digest_->update(bytes, length);
}

}  // namespace zolvane
