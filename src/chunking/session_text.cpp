#include "chunking/session_text.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "chunking/chunk_number.h"
#include "encoding/json_text.h"
#include "io/fd_io.h"

namespace zolvane {
namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Large enough that a session of many chunks costs few system calls.
constexpr std::size_t WRITE_BUFFER = 1 << 20;

steady_clock::time_point timePointOfMilliseconds(std::int64_t ms) {
    return steady_clock::time_point(
        std::chrono::duration_cast<steady_clock::duration>(milliseconds(ms)));
}

// Collects the file's text and writes it in large blocks. Once a write has failed, every
// later one is skipped.
class FileWriter {
public:
    explicit FileWriter(int fd) : fd_(fd) { buffer_.reserve(2 * WRITE_BUFFER); }

    void append(std::string_view text) {
        buffer_.append(text);
        flushWhenFull();
    }

    // `text` as the body of a JSON string; false when it is not UTF-8.
    bool appendEscaped(std::string_view text) {
        while (!text.empty()) {
            std::size_t slice = std::min(text.size(), WRITE_BUFFER);
            // A slice ends before a character's continuation bytes, so each is UTF-8 alone.
            while (slice < text.size() && slice > 0 &&
                   (static_cast<unsigned char>(text[slice]) & 0xC0) == 0x80) {
                --slice;
            }
            if (slice == 0) {
                slice = std::min(text.size(), std::size_t{4});
            }
            if (!appendJsonStringBody(text.substr(0, slice), buffer_)) {
                return false;
            }
            text.remove_prefix(slice);
            flushWhenFull();
        }
        return true;
    }

    bool finish() {
        flush();
        return ok_;
    }

private:
    void flushWhenFull() {
        if (buffer_.size() >= WRITE_BUFFER) {
            flush();
        }
    }

    void flush() {
        ok_ = ok_ && writeFully(fd_, buffer_.data(), buffer_.size());
        buffer_.clear();
    }

    int fd_;
    bool ok_ = true;
    std::string buffer_;
};

// A file's milliseconds as a steady-clock time point; empty when the nanoseconds would not fit.
std::optional<steady_clock::time_point> timePointOf(const json& value) {
    std::int64_t ms = 0;
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(LARGEST_SESSION_MILLISECONDS)) {
            return std::nullopt;
        }
        ms = static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
        ms = value.get<std::int64_t>();
    } else {
        const double d = value.get<double>();
        if (!(d > -static_cast<double>(LARGEST_SESSION_MILLISECONDS) &&
              d < static_cast<double>(LARGEST_SESSION_MILLISECONDS))) {
            return std::nullopt;
        }
        ms = static_cast<std::int64_t>(d);
    }
    if (ms > LARGEST_SESSION_MILLISECONDS || ms < -LARGEST_SESSION_MILLISECONDS) {
        return std::nullopt;
    }
    return timePointOfMilliseconds(ms);
}

}  // namespace

bool writeSessionText(int fd, const ResponseChunkSession& session) {
    FileWriter out(fd);
    const auto ms =
        std::chrono::duration_cast<milliseconds>(session.lastActivity.time_since_epoch()).count();
    out.append("{\"lastActivity\":");
    out.append(std::to_string(ms));
    out.append(",\"responseChunks\":[");
    for (std::size_t i = 0; i < session.chunkCount(); ++i) {
        out.append(i == 0 ? "\"" : ",\"");
        if (!out.appendEscaped(session.chunk(i))) {
            return false;
        }
        out.append("\"");
    }
    out.append("],\"responseSessionId\":\"");
    if (!out.appendEscaped(session.responseSessionId)) {
        return false;
    }
    out.append("\",\"totalChunks\":");
    out.append(std::to_string(session.totalChunks));
    out.append("}");
    return out.finish();
}

std::optional<ResponseChunkSession> parseSessionTextStrictly(const std::string& text) {
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return std::nullopt;
    }
    const auto id = value.find("responseSessionId");
    const auto total = value.find("totalChunks");
    const auto chunks = value.find("responseChunks");
    const auto lastActivity = value.find("lastActivity");
    if (id == value.end() || !id->is_string() || total == value.end() || !total->is_number() ||
        chunks == value.end() || !chunks->is_array() || lastActivity == value.end() ||
        !lastActivity->is_number()) {
        return std::nullopt;
    }
    const std::uint64_t totalChunks = chunkNumber(*total);
    // Every file the host writes has one chunk per index; any other would let a request
    // address a chunk that is not there.
    if (totalChunks != chunks->size()) {
        return std::nullopt;
    }
    const auto when = timePointOf(*lastActivity);
    if (!when) {
        return std::nullopt;
    }
    ResponseChunkSession session;
    for (const json& chunk : *chunks) {
        if (!chunk.is_string()) {
            return std::nullopt;
        }
        session.text += chunk.get_ref<const std::string&>();
        session.chunkEnds.push_back(session.text.size());
    }
    session.responseSessionId = std::move(id->get_ref<std::string&>());
    session.totalChunks = totalChunks;
    session.lastActivity = *when;
    return session;
}

}  // namespace zolvane
