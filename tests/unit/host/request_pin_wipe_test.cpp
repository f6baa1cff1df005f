// No block the host gives back holds the PIN once a request has been handled, whatever the
// document's size, the PIN's place in the request, the way the request came (one frame or
// pieces) and whether the PIN opened the key. The host's whole request path runs in this
// process, from the frames on descriptor 0 to the replies, on devcsp; every block released
// meanwhile is searched for the PIN before it is freed (support/freed_blocks.h, which makes
// this a program of its own).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "chunking/chunk_sessions.h"
#include "encoding/base64.h"
#include "host/frame_channel.h"
#include "host/messaging_loop.h"
#include "support/devcsp_home.h"
#include "support/file_checks.h"
#include "support/freed_blocks.h"
#include "support/host_process.h"
#include "support/temp_dir.h"

namespace {

// Longer than the room a short string has in itself, so every copy is a block of the heap.
constexpr char PIN[] = "pin-2718281828459045";
constexpr char WRONG_PIN[] = "pin-1414213562373095";

// Outside the handled requests, the test's own copies of the PINs (the texts it writes, the
// admin tool's arguments) are wiped as they are freed, so that memory the host is given later
// cannot hold them already; while the requests are handled, the blocks with a PIN are counted.
bool counting = false;
int blocksWithPin = 0;

void inspect(const void* block) noexcept {
    const std::size_t size = ::malloc_usable_size(const_cast<void*>(block));
    for (const char* pin : {PIN, WRONG_PIN}) {
        if (::memmem(block, size, pin, std::strlen(pin)) == nullptr) continue;
        if (counting) {
            ++blocksWithPin;
        } else {
            std::memset(const_cast<void*>(block), 0, size);
        }
    }
}

}  // namespace

namespace zolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string base64Of(const std::string& bytes) {
    return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Over the 3 KB or so above which the document, not the PIN, takes over the request's buffer.
const std::string LONG_DOCUMENT = base64Of(std::string(3750, 'd'));
const std::string SHORT_DOCUMENT = base64Of("short document.");

std::string quoted(const std::string& text) { return '"' + text + '"'; }

// The texts are written out, not serialised, so that the members come in the order given.
std::string signRequest(const std::string& document, const char* pin, bool pinFirst) {
    const std::string pinMember = std::string(R"("pin":)") + quoted(pin);
    const std::string dataMember = R"("data":)" + quoted(document);
    return std::string(R"({"type":"sign",)") + (pinFirst ? pinMember + "," : "") +
           R"("container":"signer",)" + dataMember + (pinFirst ? "" : "," + pinMember) + "}";
}

// A sign request in two pieces; the first names the container and the PIN, the second repeats
// the PIN when `pinInBoth`, as a careless client may.
std::vector<std::string> chunkedSignRequest(const std::string& piece, const char* pin,
                                            bool pinInBoth) {
    const std::string head = R"({"type":"chunk","session_id":"s1","total_chunks":2,)"
                             R"("final_type":"sign","container":"signer",)";
    const std::string pinMember = std::string(R"("pin":)") + quoted(pin) + ",";
    return {
        head + pinMember + R"("chunk_index":0,"data":)" + quoted(piece) + "}",
        head + (pinInBoth ? pinMember : "") + R"("chunk_index":1,"data":)" + quoted(piece) + "}"};
}

// A sign request held before its last piece, as the extension sends it when a person is to see
// the document first: two pieces of it, the digest, then the completing piece with no data. The
// PIN comes with the completing piece, or with the first and the completing one; or with the
// first alone, the session then cancelled, or left open as the input ends; or with the first
// and with a completing piece that brings data after the digest, which ends the session.
enum class Held { PinOnCompletingPiece, PinInBoth, Cancelled, LeftOpen, Changed };

std::vector<std::string> heldSignRequest(const std::string& piece, const char* pin, Held held) {
    const std::string head = R"({"type":"chunk","session_id":"h1","total_chunks":3,)"
                             R"("final_type":"sign",)";
    const std::string pinMember = std::string(R"("pin":)") + quoted(pin) + ",";
    const bool pinFirst = held != Held::PinOnCompletingPiece;
    std::vector<std::string> requests = {head + R"("container":"signer",)" +
                                             (pinFirst ? pinMember : "") +
                                             R"("chunk_index":0,"data":)" + quoted(piece) + "}",
                                         head + R"("chunk_index":1,"data":)" + quoted(piece) + "}",
                                         R"({"type":"chunk-digest","session_id":"h1"})"};
    switch (held) {
        case Held::PinOnCompletingPiece:
        case Held::PinInBoth:
            requests.push_back(head + pinMember + R"("chunk_index":2,"data":""})");
            break;
        case Held::Cancelled:
            requests.push_back(R"({"type":"chunk-cancel","session_id":"h1"})");
            break;
        case Held::LeftOpen:
            break;
        case Held::Changed:
            requests.push_back(head + pinMember + R"("chunk_index":2,"data":)" + quoted(piece) +
                               "}");
            break;
    }
    return requests;
}

enum class Layout {
    PinLast,
    PinFirst,
    TwoPieces,
    TwoPiecesPinInBoth,
    HeldPinOnCompletingPiece,
    HeldPinInBoth,
    HeldCancelled,
    HeldLeftOpen,
    HeldChanged
};

struct Case {
    const char* name;
    Layout layout;
    bool longDocument;
    bool rightPin;
    // The refusal of the last request when it is not the PIN's.
    const char* refusal = nullptr;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> requestsOf(const Case& c) {
    const std::string& document = c.longDocument ? LONG_DOCUMENT : SHORT_DOCUMENT;
    const char* pin = c.rightPin ? PIN : WRONG_PIN;
    switch (c.layout) {
        case Layout::PinLast:
            return {signRequest(document, pin, false)};
        case Layout::PinFirst:
            return {signRequest(document, pin, true)};
        case Layout::TwoPieces:
            return chunkedSignRequest(document, pin, false);
        case Layout::TwoPiecesPinInBoth:
            return chunkedSignRequest(document, pin, true);
        case Layout::HeldPinOnCompletingPiece:
            return heldSignRequest(document, pin, Held::PinOnCompletingPiece);
        case Layout::HeldPinInBoth:
            return heldSignRequest(document, pin, Held::PinInBoth);
        case Layout::HeldCancelled:
            return heldSignRequest(document, pin, Held::Cancelled);
        case Layout::HeldLeftOpen:
            return heldSignRequest(document, pin, Held::LeftOpen);
        case Layout::HeldChanged:
            return heldSignRequest(document, pin, Held::Changed);
    }
    return {};
}

const Case cases[] = {
    {"ShortDocumentPinLast", Layout::PinLast, false, true},
    {"ShortDocumentPinFirst", Layout::PinFirst, false, true},
    {"LongDocumentPinLast", Layout::PinLast, true, true},
    {"LongDocumentPinFirst", Layout::PinFirst, true, true},
    {"WrongPinShortDocument", Layout::PinLast, false, false},
    {"WrongPinLongDocument", Layout::PinLast, true, false},
    {"ShortPieces", Layout::TwoPieces, false, true},
    {"LongPieces", Layout::TwoPieces, true, true},
    {"LongPiecesPinInBoth", Layout::TwoPiecesPinInBoth, true, true},
    {"LongPiecesWrongPin", Layout::TwoPiecesPinInBoth, true, false},
    // The replies to a cancel and to a piece of a session left open are successes.
    {"ShortHeldPinOnCompletingPiece", Layout::HeldPinOnCompletingPiece, false, true},
    {"LongHeldPinOnCompletingPiece", Layout::HeldPinOnCompletingPiece, true, true},
    {"LongHeldWrongPinOnCompletingPiece", Layout::HeldPinOnCompletingPiece, true, false},
    {"LongHeldPinInBoth", Layout::HeldPinInBoth, true, true},
    {"LongHeldCancelled", Layout::HeldCancelled, true, true},
    {"LongHeldLeftOpen", Layout::HeldLeftOpen, true, true},
    {"LongHeldChanged", Layout::HeldChanged, true, true, "ERR_DOCUMENT_CHANGED"},
};

class PinAfterHandledRequests : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        test::inspectFreedBlocks(&inspect);
        const test::DevcspHome home(test::devcspHome(dir.path()));
        fs::create_directories(home.path());
        home.mustRun({"container", "create", "signer", "--pin", PIN});
        ::setenv("DEVCSP_HOME", home.path().c_str(), 1);
    }

    // The replies to `requests`, handled by the host's loop in this process.
    std::vector<json> handle(const std::vector<std::string>& requests) {
        const fs::path input = dir.path() / "frames.in";
        const fs::path output = dir.path() / "frames.out";
        {
            std::string frames;
            for (const std::string& request : requests) frames += test::frameOf(request);
            const int fd = ::open(input.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            EXPECT_EQ(::write(fd, frames.data(), frames.size()),
                      static_cast<ssize_t>(frames.size()));
            ::close(fd);
        }
        const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int savedStdin = ::dup(STDIN_FILENO);
        ::dup2(in, STDIN_FILENO);
        useFrameOutput(out);

        blocksWithPin = 0;
        counting = true;
        runMessagingLoop();
        counting = false;

        ::dup2(savedStdin, STDIN_FILENO);
        for (const int fd : {savedStdin, in, out}) ::close(fd);
        return replies(test::contentOf(output));
    }

    static std::vector<json> replies(const std::string& frames) {
        std::vector<json> parsed;
        for (std::size_t at = 0; at + 4 <= frames.size();) {
            std::uint32_t length = 0;
            std::memcpy(&length, frames.data() + at, 4);
            parsed.push_back(json::parse(frames.substr(at + 4, length)));
            at += 4 + length;
        }
        return parsed;
    }

    void TearDown() override { test::inspectFreedBlocks(nullptr); }

    test::TempDir dir;
};

TEST_P(PinAfterHandledRequests, IsInNoFreedBlock) {
    const std::vector<std::string> requests = requestsOf(GetParam());
    const std::vector<json> answers = handle(requests);
    ASSERT_EQ(answers.size(), requests.size());
    const json& last = answers.back();
    if (GetParam().refusal != nullptr) {
        EXPECT_EQ(last, json({{"success", false}, {"error", GetParam().refusal}}));
    } else {
        EXPECT_EQ(last.value("success", false), GetParam().rightPin) << last;
        if (!GetParam().rightPin) {
            EXPECT_EQ(last.value("error", ""), "ERR_INVALID_PIN") << last;
        }
    }
    EXPECT_EQ(blocksWithPin, 0) << "blocks freed with the PIN in them";
    // Every session went while the blocks were searched, the one left open too.
    EXPECT_TRUE(activeSessions().sessions().empty());
}

INSTANTIATE_TEST_SUITE_P(Requests, PinAfterHandledRequests, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvane
