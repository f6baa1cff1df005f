// The digest of a Base64 text that comes in consecutive pieces, each checked and decoded as it is
// added, so that the digest is ready as soon as the last piece is: a group of four characters
// that a cut splits is finished with the next piece. The text must be Base64 of whole groups, the
// last of which may end in "=" or "=="; anything else makes the text refused, for good once a
// character that cannot be part of such a text has come.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "chunking/document_digest.h"

namespace zolvane {

class PrefixDigest {
public:
    explicit PrefixDigest(std::unique_ptr<DocumentDigest> digest) noexcept
        : digest_(std::move(digest)) {}

    // The next piece of the text; an empty one adds nothing.
    void add(std::string_view piece);

    // Whether the text so far is Base64 of whole groups.
    bool whole() const noexcept { return !refused_ && held_ == 0; }
    std::uint64_t characters() const noexcept { return characters_; }
    // The bytes decoded so far.
    std::uint64_t bytes() const noexcept { return bytes_; }

    // The digest's reply for the text so far; once, with nothing added after it.
    nlohmann::json finish() { return digest_->finish(whole()); }

private:
    void take(char c);
    void hashGroups(const char* text, std::size_t groups);
    void feed(const unsigned char* bytes, std::size_t length);

    std::unique_ptr<DocumentDigest> digest_;
    std::uint64_t characters_ = 0;
    std::uint64_t bytes_ = 0;
    // The characters of a group not yet complete, "=" among them.
    std::array<char, 4> group_{};
    std::size_t held_ = 0;
    std::size_t padding_ = 0;
    // A padded group has ended the text: any character after it refuses it.
    bool ended_ = false;
    bool refused_ = false;
};

}  // namespace zolvane
