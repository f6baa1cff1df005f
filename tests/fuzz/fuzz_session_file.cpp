// Session files, loaded two ways that must agree: the quick parser of the host's own form may
// only accept what nlohmann's strict parser accepts, and read it the same way, so that loading
// accepts and refuses exactly the files the strict parser does. An input is the file's text,
// unless its first byte is 0x01: then the third byte on holds an id and chunks (split at 0xFF
// bytes) that the host's writer writes, which must give nlohmann's bytes, and one byte of that
// text is replaced (where the second byte says, by the last byte), so the quick parser meets
// texts on both sides of what it takes. Whatever loading accepts must save and load back
// unchanged, and never hold a chunk count that is not its number of chunks.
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
#include "chunking/session_text.h"
#include "encoding/json_text.h"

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

void checkLoading(const std::string& path, const std::string& text) {
    const auto strict = zolvane::parseSessionTextStrictly(text);
    const auto quick = zolvane::parseSessionTextQuickly(text);
    require(!quick || (strict && *quick == *strict));

    writeFile(path, text);
    ResponseChunkSession loaded;
    const bool accepted = zolvane::loadResponseSessionFromDisk("fuzz", loaded);
    require(accepted == strict.has_value());
    if (!accepted) {
        return;
    }
    require(loaded == *strict);
    require(loaded.totalChunks == loaded.chunkCount());
    ::unlink(path.c_str());
    require(zolvane::saveResponseSessionToDisk("fuzz", loaded) == zolvane::SaveOutcome::saved);
    ResponseChunkSession again;
    require(zolvane::loadResponseSessionFromDisk("fuzz", again));
    // Milliseconds survive the round trip; finer parts were never stored.
    require(again == loaded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = sessionFile();
    require(!path.empty());
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (size < 3 || data[0] != 0x01) {
        checkLoading(path, input);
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
    checkLoading(path, text);
    text[data[1] * 7919u % text.size()] = static_cast<char>(data[size - 1]);
    checkLoading(path, text);
    return 0;
}
