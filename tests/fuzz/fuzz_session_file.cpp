// Session files, read two ways that must agree: the quick reader of the host's own form, fed
// in blocks of any size, may only accept what nlohmann's strict parser accepts, and read each
// chunk the same way, so that reading a chunk from a file accepts and refuses exactly the files
// the strict parser does. An input is the file's text, unless its first byte is 0x01: then the
// third byte on holds an id and chunks (split at 0xFF bytes) that the host's writer writes,
// which must give nlohmann's bytes, and one byte of that text is replaced (where the second
// byte says, by the last byte), so the quick reader meets texts on both sides of what it
// takes. Whatever reading accepts must save and read back unchanged, and never tell a chunk
// count that is not its number of chunks.
#include <fcntl.h>
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "chunking/session_dir.h"
#include "chunking/session_file.h"
#include "chunking/session_scan.h"
#include "chunking/session_text.h"
#include "encoding/json_text.h"
#include "unit/chunking/scan_in_pieces.h"

namespace {

using zolvane::ResponseChunkSession;

void require(bool property) {
    if (!property) std::abort();
}

// The session directory lives in a private directory of this run, made once.
const std::string& sessionFile() {
    static const std::string path = [] {
        char base[] = "/tmp/fuzz-session-file-XXXXXX";
        require(::mkdtemp(base) != nullptr);
        static const std::string made = base;
        std::atexit([] { std::filesystem::remove_all(made); });
        ::setenv("TMPDIR", base, 1);
        return zolvane::getSessionFilePath("fuzz");
    }();
    return path;
}

void writeFile(const std::string& path, const std::string& text) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    require(fd >= 0);
    require(text.empty() ||
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
    ::close(fd);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The host's writer against nlohmann's dump of the same object; the written text, or nothing
// when both refuse the session.
std::string writtenText(const std::string& path, const ResponseChunkSession& session) {
    std::vector<std::string> chunks;
    for (std::size_t i = 0; i < session.chunkCount(); ++i) {
        chunks.emplace_back(session.chunk(i));
    }
    const auto expected = zolvane::toCompactJson({{"lastActivity", 0},
                                                  {"responseChunks", chunks},
                                                  {"responseSessionId", session.responseSessionId},
                                                  {"totalChunks", session.totalChunks}});
    ::unlink(path.c_str());
    const bool saved =
        zolvane::saveResponseSessionToDisk("fuzz", session) == zolvane::SaveOutcome::saved;
    require(saved == expected.has_value());
    if (!saved) {
        return {};
    }
    std::string text = readFile(path);
    require(text == *expected);
    return text;
}

// The indexes worth asking for: the ends, the middle and one past the last.
std::vector<std::uint64_t> indexesOf(std::size_t count) {
    return {0, count / 2, count == 0 ? 0 : count - 1, count};
}

// What reading the file's chunk at `index` gives must be what the strict parse gives.
void requireChunkAsStrict(const std::optional<ResponseChunkSession>& strict, std::uint64_t index) {
    const auto read = zolvane::readChunkFromDisk("fuzz", index);
    require(read.has_value() == strict.has_value());
    if (!read) {
        return;
    }
    require(read->totalChunks == strict->totalChunks);
    require(read->chunk.has_value() == (index < strict->chunkCount()));
    require(!read->chunk || *read->chunk == strict->chunk(index));
}

void checkLoading(const std::string& path, const std::string& text, std::size_t piece) {
    const auto strict = zolvane::parseSessionTextStrictly(text);
    const std::size_t count = strict ? strict->chunkCount() : 0;
    require(!strict || strict->totalChunks == count);
    for (const std::uint64_t index : indexesOf(count)) {
        zolvane::SessionScan scan(index);
        if (zolvane::test::scanInPieces(scan, text, piece) == zolvane::ScanOutcome::accepted) {
            require(strict && scan.totalChunks() == count && scan.hasWanted() == (index < count));
            require(!scan.hasWanted() || scan.takeWanted() == strict->chunk(index));
        }
    }

    writeFile(path, text);
    for (const std::uint64_t index : indexesOf(count)) {
        requireChunkAsStrict(strict, index);
    }
    if (!strict) {
        return;
    }
    ::unlink(path.c_str());
    require(zolvane::saveResponseSessionToDisk("fuzz", *strict) == zolvane::SaveOutcome::saved);
    // Milliseconds survive the round trip; finer parts were never stored.
    require(zolvane::parseSessionTextStrictly(readFile(path)) == strict);
    for (const std::uint64_t index : indexesOf(count)) {
        requireChunkAsStrict(strict, index);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = sessionFile();
    require(!path.empty());
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (size < 3 || data[0] != 0x01) {
        checkLoading(path, input, 1 + size * 31 % 67);
        return 0;
    }
    const std::string rest = input.substr(2, size - 3);
    std::vector<std::string> pieces(1);
    for (const char c : rest) {
        if (static_cast<unsigned char>(c) == 0xFF) {
            pieces.emplace_back();
        } else {
            pieces.back() += c;
        }
    }
    ResponseChunkSession session;
    session.responseSessionId = pieces.front();
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        session.text += pieces[i];
        session.chunkEnds.push_back(session.text.size());
    }
    session.totalChunks = session.chunkCount();
    std::string text = writtenText(path, session);
    if (text.empty()) {
        return 0;
    }
    const std::size_t piece = 1 + data[1] % 67;
    checkLoading(path, text, piece);
    text[data[1] * 7919u % text.size()] = static_cast<char>(data[size - 1]);
    checkLoading(path, text, piece);
    return 0;
}
