// A Base64 text given either as one contiguous text or as the pieces of a chunked request in
// order, checked and decoded without the pieces ever being joined. Whatever the cuts (inside a
// group of four, next to the padding, empty pieces), isComplete() accepts exactly the texts
// isCompleteBase64 accepts once joined, and the decoders give exactly the bytes base64_decode
// gives for the joined text. Decoding walks the pieces in order and lets each one go as soon as
// its characters are decoded, so a large document is held once: as pieces that shrink while
// its bytes are handed on.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zolvane {

class Base64Input {
public:
    // A text that stays the caller's and must outlive this; nothing of it is released.
    explicit Base64Input(const std::string& text) noexcept : single_(&text) {}
    // A text taken over: one piece, let go once decoded.
    explicit Base64Input(std::string&& text);
    // Pieces taken over, in order.
    explicit Base64Input(std::vector<std::string>&& pieces) noexcept : pieces_(std::move(pieces)) {}

    Base64Input(Base64Input&&) noexcept = default;
    Base64Input& operator=(Base64Input&&) noexcept = default;
    Base64Input(const Base64Input&) = delete;
    Base64Input& operator=(const Base64Input&) = delete;

    // The characters of all pieces.
    std::size_t size() const noexcept;
    bool empty() const noexcept { return size() == 0; }

    // isCompleteBase64 of the joined text: one pass over the characters, remembered.
    bool isComplete();

    // Called with consecutive blocks of decoded bytes, each with whether it is the last; false
    // stops the decoding.
    using BlockFeed =
        std::function<bool(const unsigned char* bytes, std::size_t length, bool last)>;

    // The decoded bytes in blocks of at most `blockSize` (a multiple of 3, at least 3), in order;
    // bytes that decode to nothing are one empty last block. False when `feed` refused a block.
    // Decodes once: the pieces are gone afterwards, however it ended.
    bool decodeInBlocks(std::size_t blockSize, const BlockFeed& feed);

    // The decoded bytes in one buffer, for a call that must have them all at once. Decodes once.
    std::string decodeWhole();

    // The pieces joined, for short texts that are used whole (hash values, certificates). Once.
    std::string joined();

private:
    struct Scan {
        // The characters from the start up to the first one outside the alphabet: what the
        // decoders decode.
        std::size_t alphabet = 0;
        bool complete = false;
    };

    std::size_t pieceCount() const noexcept { return single_ != nullptr ? 1 : pieces_.size(); }
    std::string_view piece(std::size_t index) const noexcept {
        return single_ != nullptr ? std::string_view(*single_) : std::string_view(pieces_[index]);
    }
    void release(std::size_t index) noexcept;
    void releaseAll() noexcept;
    const Scan& scan();
    std::size_t decodedSize();
    // Decodes into `out` as many whole groups (and the final partial one) as `room` holds,
    // continuing where the previous call stopped; the number of bytes written.
    std::size_t decodeInto(unsigned char* out, std::size_t room);

    const std::string* single_ = nullptr;
    std::vector<std::string> pieces_;
    std::optional<Scan> scan_;
    // Where decoding stands: the piece, the offset in it, and the characters still to decode.
    std::size_t at_ = 0;
    std::size_t offset_ = 0;
    std::size_t charsLeft_ = 0;
};

}  // namespace zolvane
