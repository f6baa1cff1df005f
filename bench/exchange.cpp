/*
 * Drives host processes through whole request and reply frames and times them. Every request goes
 * through send, which writes a frame and then waits for its reply, so there is one request in
 * flight per host. A chunked reply is followed up by its session id and chunk count, which are cut
 * out of the raw reply text instead of parsed. The pipe move sends the same kind of frames between
 * two threads of this process, with no host involved. Frames are views, so the strings behind them
 * have to outlive every use.
 */
#include "exchange.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace bench {
namespace {

// The number after `"key":` in a reply, searched from its end: the members after "data" are
// the only ones where the key can stand unescaped.
std::string memberAfterData(const std::string& reply, const std::string& key, bool quoted) {
    const std::string pattern = "\"" + key + "\":" + (quoted ? "\"" : "");
    const std::size_t at = reply.rfind(pattern);
    if (at == std::string::npos) throw std::runtime_error("reply without " + key);
    const std::size_t from = at + pattern.size();
    // A quoted value ends at the next quote, a number at the comma or brace after it:
    // `"total_chunks":12}` gives 12.
    const std::size_t to = reply.find_first_of(quoted ? "\"" : ",}", from);
    return reply.substr(from, to - from);
}

// Writes the whole frame before it reads, and appends the reply to `replies`, so the newest reply
// is at back(). Either side failing ends the run with an exception.
void send(Child& host, const Frame& frame, std::vector<std::string>& replies) {
    if (!writeAllv(host.in(), frame)) throw std::runtime_error("the host stopped reading");
    std::string reply;
    if (!readFrame(host.out(), reply)) throw std::runtime_error("the host sent no reply");
    replies.push_back(std::move(reply));
}

// The frame views the two arguments. A temporary passed here lives to the end of the full
// expression, long enough for a send in the same statement.
Frame oneFrame(const std::string& header, const std::string& body) { return {header, body}; }

std::string getChunkBody(const std::string& session, std::size_t index) {
    return R"({"type":"get-chunk","response_session_id":")" + session + R"(","chunk_index":)" +
           std::to_string(index) + "}";
}

}  // namespace

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Exchange runHost(const std::string& program, const std::vector<Frame>& frames) {
    Child host(program);
    const std::string warmBody = R"({"type":"hash","data":"YWJj"})";
    const std::string warmHeader = frameHeader(warmBody.size());
    std::vector<std::string> warm;
    // The warm-up reply goes to a vector of its own, so result.replies starts with the first
    // measured request.
    send(host, oneFrame(warmHeader, warmBody), warm);

    Exchange result;
    // The counters run from the start of the process, so they are read after the warm-up and
    // subtracted later.
    const double cpuBefore = host.cpuSeconds();
    const std::uint64_t writtenBefore = host.bytesWritten();
    const double start = now();
    for (const Frame& frame : frames) send(host, frame, result.replies);
    // Needs at least one frame. The reference points into the vector that send grows, so the
    // session id and the count are copied out before the loop.
    const std::string& last = result.replies.back();
    if (last.find("\"chunked_response\":true") != std::string::npos) {
        const std::string session = memberAfterData(last, "response_session_id", true);
        const int total = std::stoi(memberAfterData(last, "total_chunks", false));
        const double roundsStart = now();
        // Chunk 0 came with the reply itself: a total of 3 asks for chunks 1 and 2.
        for (int index = 1; index < total; ++index) {
            const std::string body = getChunkBody(session, static_cast<std::size_t>(index));
            send(host, oneFrame(frameHeader(body.size()), body), result.replies);
        }
        result.chunkRounds = now() - roundsStart;
    }
    result.wall = now() - start;
    result.cpu = host.cpuSeconds() - cpuBefore;
    // The /proc figures have to be read before finish(), which reaps the process and forgets its
    // pid.
    result.peakResident = host.peakResident();
    std::uint64_t replyBytes = 0;
    // The 4 is the length header: a reply of 100 bytes accounts for 104 written.
    for (const std::string& reply : result.replies) replyBytes += reply.size() + 4;
    result.otherBytesWritten = host.bytesWritten() - writtenBefore - replyBytes;
    if (host.finish() != 0) throw std::runtime_error("the host did not exit with status 0");
    return result;
}

ChunkServing serveChunkTwice(const std::string& program, const Frame& request) {
    Child maker(program);
    std::vector<std::string> replies;
    send(maker, request, replies);
    if (replies.back().find("\"chunked_response\":true") == std::string::npos) {
        throw std::runtime_error("the reply came in one frame, not in chunks");
    }
    ChunkServing result;
    const std::string session = memberAfterData(replies.back(), "response_session_id", true);
    result.totalChunks = std::stoul(memberAfterData(replies.back(), "total_chunks", false));
    // Of 5 chunks this picks index 2, of 2 chunks index 0.
    const std::string body = getChunkBody(session, (result.totalChunks - 1) / 2);
    const std::string header = frameHeader(body.size());

    double start = now();
    send(maker, oneFrame(header, body), replies);
    result.fromMemory = now() - start;

    Child fresh(program);
    const std::string ping = R"({"type":"ping"})";
    const std::string pingHeader = frameHeader(ping.size());
    std::vector<std::string> freshReplies;
    send(fresh, oneFrame(pingHeader, ping), freshReplies);
    start = now();
    send(fresh, oneFrame(header, body), freshReplies);
    result.fromFile = now() - start;

    // Two equal error replies would also match, so the success member is checked as well.
    if (freshReplies.back() != replies.back() ||
        replies.back().find("\"success\":true") == std::string::npos) {
        throw std::runtime_error("the chunk from the session file differs from memory's: " +
                                 freshReplies.back().substr(0, 200));
    }
    // The last chunk ends the session, so its large file does not stay for the runs after.
    send(maker,
         oneFrame(frameHeader(getChunkBody(session, result.totalChunks - 1).size()),
                  getChunkBody(session, result.totalChunks - 1)),
         replies);
    // When the first finish() already fails, the second host is reaped by its destructor.
    if (maker.finish() != 0 || fresh.finish() != 0) {
        throw std::runtime_error("the host did not exit with status 0");
    }
    return result;
}

std::vector<Received> movePipe(const std::vector<Frame>& frames, bool keep) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    // A pipe holds a limited number of bytes, so one thread writing everything before reading
    // would block forever on a large frame.
    std::thread writer([&] {
        // The result can be dropped because a short stream shows up as a failed read below.
        // Writing after the reader has closed needs SIGPIPE ignored, as run in main.cpp arranges.
        for (const Frame& frame : frames) writeAllv(ends[1], frame);
        ::close(ends[1]);
    });
    std::vector<Received> bodies;
    bool complete = true;
    for (std::size_t i = 0; i < frames.size() && complete; ++i) {
        std::uint32_t length = 0;
        complete = readAll(ends[0], reinterpret_cast<char*>(&length), sizeof length);
        Received body{std::make_unique_for_overwrite<char[]>(length), length};
        // After a failed header read the length means nothing, so the body is not waited for.
        complete = complete && readAll(ends[0], body.bytes.get(), length);
        if (keep) bodies.push_back(std::move(body));
    }
    // Closed before the join, so a writer left with bytes nobody reads stops instead of hanging.
    ::close(ends[0]);
    writer.join();
    if (!complete) throw std::runtime_error("pipe move cut short");
    return bodies;
}

std::vector<Frame> asFrames(const std::vector<std::string>& bodies,
                            std::vector<std::string>& headers) {
    headers.clear();
    // The reserve is needed for correctness: the frames view the header strings, and 4 bytes
    // usually sit inside the string object itself, so a reallocation would leave earlier views
    // dangling. `bodies` and `headers` must both outlive the result.
    headers.reserve(bodies.size());
    std::vector<Frame> frames;
    for (const std::string& body : bodies) {
        headers.push_back(frameHeader(body.size()));
        frames.push_back({headers.back(), body});
    }
    return frames;
}

std::string replyText(const Exchange& exchange) {
    if (exchange.replies.empty()) throw std::runtime_error("no reply");
    // The last reply of a chunked exchange answers a "get-chunk" and need not carry the flag, so a
    // nonzero chunkRounds marks it too. A reply in one frame is returned as its raw JSON.
    if (exchange.chunkRounds == 0 &&
        exchange.replies.back().find("\"chunked_response\":true") == std::string::npos) {
        return exchange.replies.back();
    }
    std::string text;
    // Replies before the chunked one, such as the answers to earlier request frames, are skipped;
    // from there on each must have a string "data", or the JSON library throws.
    bool started = false;
    for (const std::string& reply : exchange.replies) {
        const nlohmann::json chunk = nlohmann::json::parse(reply);
        if (chunk.contains("chunked_response")) started = true;
        if (started) text += chunk.at("data").get_ref<const std::string&>();
    }
    return text;
}

}  // namespace bench
