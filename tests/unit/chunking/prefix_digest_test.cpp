// The digest of a Base64 text given in pieces, against the strict decoder on the whole text:
// every way of cutting each text into three pieces gives the same verdict, and the bytes handed
// to the digest are the text's, in order, each once.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chunking/prefix_digest.h"
#include "encoding/base64.h"

namespace zolvane {
namespace {

using json = nlohmann::json;

// What the digest was given.
struct Given {
    std::string bytes;
    std::size_t largestPart = 0;
    std::optional<bool> finishedWhole;
};

class RecordingDigest final : public DocumentDigest {
public:
    explicit RecordingDigest(Given& given) : given_(given) {}
    void update(const unsigned char* bytes, std::size_t length) override {
        given_.bytes.append(reinterpret_cast<const char*>(bytes), length);
        given_.largestPart = std::max(given_.largestPart, length);
    }
    json finish(bool wholeBase64) override {
        given_.finishedWhole = wholeBase64;
        return {{"success", true}};
    }

private:
    Given& given_;
};

std::string base64Of(const std::string& bytes) {
    return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string everyByteValue() {
    std::string bytes;
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
    return bytes;
}

// Refused ones include texts "hash" takes: a missing padding, trailing white space.
const std::vector<std::string> TEXTS = {
    "",
    "YQ==",
    "YWI=",
    "YWJj",
    "YWJjZGVmZ2hp",
    "YWJjZGVmZ2g=",
    "////++++",
    "YQ",
    "YQ=",
    "YWJ",
    "Y",
    "=",
    "==",
    "====",
    "YQ===",
    "Y===",
    "YQ==YWJj",
    "YWJjYQ==YQ==",
    "YW!j",
    "YWJj\r\n",
    "YWJj ",
    "YW=j",
    "AB=C",
    "YWJj\nYWJj",
    base64Of(everyByteValue()),
};

struct Outcome {
    bool whole;
    std::string bytes;
};

Outcome expected(const std::string& text) {
    Outcome outcome;
    outcome.whole = text.empty() || base64_decode_strict(text, outcome.bytes);
    return outcome;
}

// The text in the pieces [0, first), [first, second), [second, end).
void checkCut(const std::string& text, std::size_t first, std::size_t second) {
    SCOPED_TRACE("\"" + text.substr(0, 40) + "\" cut at " + std::to_string(first) + ", " +
                 std::to_string(second));
    Given given;
    PrefixDigest digest(std::make_unique<RecordingDigest>(given));
    digest.add(std::string_view(text).substr(0, first));
    digest.add(std::string_view(text).substr(first, second - first));
    digest.add(std::string_view(text).substr(second));
    const Outcome outcome = expected(text);
    ASSERT_EQ(digest.whole(), outcome.whole);
    EXPECT_EQ(digest.characters(), text.size());
    EXPECT_EQ(digest.bytes(), given.bytes.size());
    if (outcome.whole) {
        ASSERT_EQ(given.bytes, outcome.bytes);
    } else {
        // What went in before the text was refused is what the lenient decoder begins with.
        ASSERT_EQ(base64_decode(text).substr(0, given.bytes.size()), given.bytes);
    }
    EXPECT_EQ(digest.finish(), json({{"success", true}}));
    EXPECT_EQ(given.finishedWhole, outcome.whole);
}

TEST(PrefixDigest, CutAnyWayAgreesWithTheStrictDecoderOnTheWholeText) {
    for (const std::string& text : TEXTS) {
        for (std::size_t first = 0; first <= text.size(); ++first) {
            for (std::size_t second = first; second <= text.size(); ++second) {
                checkCut(text, first, second);
            }
        }
    }
}

TEST(PrefixDigest, DocumentsOfManyBlocksGoToTheDigestInBoundedParts) {
    std::string document;
    for (std::size_t i = 0; i < 200'001; ++i)
        document.push_back(static_cast<char>(i * 7 + i / 256));
    const std::string text = base64Of(document);
    for (const auto& [first, second] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, 0}, {1, text.size() - 1}, {65'537, 65'538}, {text.size(), text.size()}}) {
        checkCut(text, first, second);
    }
    Given given;
    PrefixDigest digest(std::make_unique<RecordingDigest>(given));
    digest.add(text);
    EXPECT_EQ(given.bytes, document);
    EXPECT_LE(given.largestPart, 49'152u);
}

TEST(PrefixDigest, ARefusedTextStaysRefusedWhateverFollows) {
    Given given;
    PrefixDigest digest(std::make_unique<RecordingDigest>(given));
    digest.add("YQ==");
    EXPECT_TRUE(digest.whole());
    digest.add("");
    EXPECT_TRUE(digest.whole());
    digest.add("YW");
    EXPECT_FALSE(digest.whole());
    digest.add("Jj");
    EXPECT_FALSE(digest.whole());
    EXPECT_EQ(given.bytes, "a");
}

}  // namespace
}  // namespace zolvane
