/*
 * Checks and decodes Base64 text that may be cut anywhere into pieces. One scan counts the leading
 * alphabet characters and is remembered; that count gives both the decoded size and charsLeft_,
 * which the decoding loop runs down. decodeInBlocks and decodeWhole reset the position and call
 * decodeInto, which resumes from at_, offset_ and charsLeft_. Owned pieces are dropped along the
 * way, so isComplete has to be asked before decoding: afterwards it would judge an empty text.
 */
#include "encoding/base64_input.h"

#include <algorithm>
#include <cstdint>

#include "encoding/base64_groups.h"

namespace zolvane {
namespace {

using base64_groups::alphabetRun;
using base64_groups::decodeGroup;
using base64_groups::decodeGroups;

bool isTrailingSpace(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

}  // namespace

Base64Input::Base64Input(std::string&& text) { pieces_.push_back(std::move(text)); }

std::size_t Base64Input::size() const noexcept {
    std::size_t total = 0;
    for (std::size_t i = 0; i < pieceCount(); ++i) total += piece(i).size();
    return total;
}

bool Base64Input::isComplete() { return scan().complete; }

const Base64Input::Scan& Base64Input::scan() {
    if (scan_) return *scan_;
    // The rule of isCompleteBase64, followed across the cuts: alphabet characters, then at most
    // two "=", then nothing but trailing CR, LF, space or tab.
    enum class Phase { alphabet, padding, trailing };
    Phase phase = Phase::alphabet;
    Scan result;
    std::size_t pads = 0;
    bool refused = false;
    for (std::size_t i = 0; i < pieceCount() && !refused; ++i) {
        const std::string_view text = piece(i);
        std::size_t at = 0;
        if (phase == Phase::alphabet) {
            at = alphabetRun(text);
            result.alphabet += at;
            // A piece that is empty or all alphabet leaves the phase open, so the next piece may
            // continue the text.
            if (at == text.size()) continue;
            phase = Phase::padding;
        }
        for (; at < text.size() && !refused; ++at) {
            if (phase == Phase::padding && text[at] == '=' && pads < 2) {
                ++pads;
                continue;
            }
            // There is no way back to padding: in "QQ= =" the space ends it, and the second "=" is
            // refused.
            phase = Phase::trailing;
            refused = !isTrailingSpace(text[at]);
        }
    }
    // One character carries fewer than eight bits: the decoder would drop it.
    result.complete = !refused && result.alphabet % 4 != 1;
    scan_ = result;
    return *scan_;
}

std::size_t Base64Input::decodedSize() {
    const std::size_t chars = scan().alphabet;
    const std::size_t rest = chars % 4;
    // Leftover characters give one byte fewer than their number: 10 characters are two groups and
    // 2 over, so 6 + 1 = 7 bytes.
    return chars / 4 * 3 + (rest > 1 ? rest - 1 : 0);
}

void Base64Input::release(std::size_t index) noexcept {
    // The emptied string keeps its place in the vector, so the indexes of later pieces stay valid.
    if (single_ == nullptr) std::string().swap(pieces_[index]);
}

void Base64Input::releaseAll() noexcept {
    if (single_ != nullptr) return;
    // What is left is an empty text: a second decoding finds nothing to decode.
    std::vector<std::string>().swap(pieces_);
    // A kept count would make a second decoding look for characters in pieces that no longer
    // exist.
    scan_.reset();
}

std::size_t Base64Input::decodeInto(unsigned char* out, std::size_t room) {
    const auto nextCharacterPiece = [this] {
        // Runs only while characters are still due, so an unread one lies ahead and at_ stays in
        // range.
        while (offset_ == piece(at_).size()) {
            release(at_);
            ++at_;
            offset_ = 0;
        }
    };
    std::size_t written = 0;
    while (charsLeft_ > 0) {
        const std::size_t groupChars = std::min<std::size_t>(4, charsLeft_);
        // A final group of 2 characters needs room for 1 byte; a lone one needs none and is
        // consumed even when the room is used up.
        if (room - written < groupChars - 1) break;
        nextCharacterPiece();
        const std::string_view text = piece(at_);
        const std::size_t groups =
            std::min({(text.size() - offset_) / 4, (room - written) / 3, charsLeft_ / 4});
        if (groups > 0) {
            decodeGroups(text.data() + offset_, groups, out + written);
            offset_ += 4 * groups;
            written += 3 * groups;
            charsLeft_ -= 4 * groups;
            continue;
        }
        // A group that a cut splits, or the last one, short of four characters.
        char group[4];
        for (std::size_t k = 0; k < groupChars; ++k) {
            nextCharacterPiece();
            // Copied out because stepping to the next piece frees the one before.
            group[k] = piece(at_)[offset_++];
        }
        written += decodeGroup(group, groupChars, out + written);
        charsLeft_ -= groupChars;
    }
    return written;
}

bool Base64Input::decodeInBlocks(std::size_t blockSize, const BlockFeed& feed) {
    const std::size_t total = decodedSize();
    at_ = 0;
    offset_ = 0;
    charsLeft_ = scan().alphabet;
    // Never of size 0, so that even an empty last block has an address to give.
    std::vector<unsigned char> block(
        std::max<std::size_t>(1, std::min(std::max<std::size_t>(blockSize / 3 * 3, 3), total)));
    std::size_t done = 0;
    bool fed = true;
    do {
        // A blockSize of 100 gives a 99-byte block, which whole groups fill exactly, so only the
        // last block can be shorter.
        const std::size_t length = decodeInto(block.data(), block.size());
        done += length;
        fed = feed(block.data(), length, done == total);
    } while (fed && done < total);
    releaseAll();
    return fed;
}

std::string Base64Input::decodeWhole() {
    std::string bytes(decodedSize(), '\0');
    at_ = 0;
    offset_ = 0;
    charsLeft_ = scan().alphabet;
    decodeInto(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    releaseAll();
    return bytes;
}

std::string Base64Input::joined() {
    if (single_ != nullptr) return *single_;
    if (pieces_.size() == 1) {
        std::string text = std::move(pieces_.front());
        releaseAll();
        return text;
    }
    std::string text;
    text.reserve(size());
    for (std::string& piece : pieces_) {
        text.append(piece);
        std::string().swap(piece);
    }
    releaseAll();
    return text;
}

}  // namespace zolvane
