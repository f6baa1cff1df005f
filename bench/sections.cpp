/*
 * Measures a host program against floors, the bare cost of the same work done in this process, and
 * reduces repeated samples to medians and ratios in JSON. The sections that send documents build
 * their requests before any clock starts, hand them to the host as frames, check the replies of
 * the first run only, then replay the same bytes for the floors where they have one. Frames are
 * views, so whatever owns their text must live until the last replay. Two helper classes let a
 * very large document be sent while just one block of it is held, and the rest of the sections
 * time process start-up and the Base64 codec.
 */
#include "sections.h"

#include <openssl/evp.h>

#include <time.h>

#include <algorithm>
#include <deque>
#include <iostream>
#include <stdexcept>

#include "document.h"
#include "encoding/base64.h"
#include "exchange.h"
#include "requests.h"

namespace bench {
namespace {

using json = nlohmann::json;

constexpr double MIB = 1048576.0;

// Counts only the calling thread, so two readings can be subtracted only when both were taken on
// the same thread. Time spent blocked on a pipe is not in it, which is why it is reported beside
// the wall time.
double threadCpu() {
    timespec spent{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
    return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

// Runs `work` once; its wall time, and in `cpu` the CPU time of this thread, the one that reads
// the frames and calls the provider as the host's one thread does.
template <typename Work>
double timed(Work&& work, double* cpu = nullptr) {
    // The wall clock is read first and last, so it encloses both CPU readings. If `work` throws,
    // the exception passes through and `cpu` keeps its earlier value.
    const double start = now();
    const double cpuStart = threadCpu();
    work();
    if (cpu != nullptr) *cpu = threadCpu() - cpuStart;
    return now() - start;
}

// One entry per run in each vector that is used. `rounds`, `moveOnce` and `otherWritten` get
// entries only when a reply was fetched in chunk rounds, so they can be empty while the others are
// full. The chunked sections fill only the part they report.
struct Samples {
    std::vector<double> wall, cpu, floorA, floorACpu, floorB, peak, rounds, moveOnce, otherWritten;
};

// Goes to standard error, and std::endl flushes it, so a line shows before the long measurement it
// announces.
void progress(const std::string& text) { std::cerr << "bench: " << text << std::endl; }

// One run of one request: the host, then floor (a), then floor (b), on the same bytes.
void measureOnce(const Settings& settings, const ProviderCalls& provider, Op op,
                 const Material& material, bool check, Samples& samples) {
    // Kept as a named local for the whole function: its frame is made of views, and both floors
    // send it again after the host has had it.
    const Request request = buildRequest(op, material);
    const std::vector<Frame> requestFrames{request.frame()};
    const Exchange exchange = runHost(settings.host, requestFrames);
    // The host's times are already in `exchange` by now, so a check here adds nothing to them.
    if (check) checkReply(op, provider, material, replyText(exchange));
    // Must live as long as `replyFrames`, which the two floors replay below.
    std::vector<std::string> headers;
    const std::vector<Frame> replyFrames = asFrames(exchange.replies, headers);

    samples.wall.push_back(exchange.wall);
    samples.cpu.push_back(exchange.cpu);
    samples.peak.push_back(static_cast<double>(exchange.peakResident));
    double floorCpu = 0;
    // Floor (a): the request's bytes through a pipe, the provider's work, the reply's bytes
    // through a pipe. No JSON is read or written inside the timed part.
    samples.floorA.push_back(timed(
        [&] {
            movePipe(requestFrames);
            providerWork(op, provider, material);
            movePipe(replyFrames);
        },
        &floorCpu));
    samples.floorACpu.push_back(floorCpu);
    // Built before the clock starts, so floor (b) pays for turning the reply into text but not for
    // assembling it.
    const json reply = floorReply(op, material);
    // Floor (b) is floor (a) plus parsing the request and dumping the reply. The lambda's locals
    // are destroyed before it returns, so freeing the parsed JSON is timed too.
    samples.floorB.push_back(timed([&] {
        // `true` asks for the received texts back. One frame was sent, so front() is the whole
        // request.
        const std::vector<Received> received = movePipe(requestFrames, true);
        const json parsed = json::parse(received.front().text());
        providerWork(op, provider, material);
        // Only the cost of dumping matters here. What moves afterwards is the host's recorded
        // reply, so both floors carry the same reply bytes. The strict handler throws on text that
        // is not valid UTF-8.
        const std::string text = reply.dump(-1, ' ', false, json::error_handler_t::strict);
        movePipe(replyFrames);
    }));
    if (exchange.chunkRounds > 0) {
        // Text and header are made outside the timed lambda, so `moveOnce` is just the cost of
        // sending the reassembled reply through a pipe as one frame, to set against the host's
        // chunk rounds.
        const std::string text = replyText(exchange);
        const std::string header = frameHeader(text.size());
        samples.rounds.push_back(exchange.chunkRounds);
        samples.moveOnce.push_back(timed([&] { movePipe({{header, text}}); }));
        samples.otherWritten.push_back(static_cast<double>(exchange.otherBytesWritten));
    }
}

// Gives 0 for a denominator that is zero or negative, since an infinity or NaN would be dumped by
// nlohmann::json as null.
double ratio(double a, double b) { return b > 0 ? a / b : 0; }

// One middle chunk of the echoed document's reply, from memory and from its session file.
json chunkFromFile(const Settings& settings, const Material& material) {
    const Request request = buildRequest(Op::ping, material);
    std::vector<double> memory;
    std::vector<double> file;
    std::size_t chunks = 0;
    for (int run = 0; run < settings.runs; ++run) {
        // Both timings come from one call, so each run adds one sample to either list and the two
        // medians rest on the same number of samples.
        const ChunkServing serving = serveChunkTwice(settings.host, request.frame());
        memory.push_back(serving.fromMemory);
        file.push_back(serving.fromFile);
        // The request is the same in every run, so the count from the last one is kept.
        chunks = serving.totalChunks;
    }
    return {{"document_bytes", material.document.size()},
            {"total_chunks", chunks},
            {"from_memory_s", median(memory)},
            {"from_file_s", median(file)},
            {"file_over_memory", ratio(median(file), median(memory))}};
}

}  // namespace

// Takes its values by copy, so sorting leaves the caller's samples in run order. 5, 1, 3 gives 3;
// 1, 2, 4, 9 gives (2 + 4) / 2 = 3; no values give 0.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

json singleFrame(const Settings& settings, const ProviderCalls& provider) {
    json rows = json::array();
    json replies = json::array();
    json result;
    // A reference, not a copy: the end of the loop body compares its address to recognise the last
    // size.
    for (const std::size_t& wanted : settings.sizes) {
        const std::size_t size =
            wanted != 0 ? wanted : largestDocument(provider, settings.frameLimit);
        progress("documents of " + std::to_string(size) + " bytes");
        const Material material = prepare(provider, size, size);
        // Fresh for each size, and indexed like ALL_OPS, here and in the loop that makes the rows.
        std::vector<Samples> samples(ALL_OPS.size());
        // Runs are the outer loop, so the samples of one request are spread over the whole
        // measurement, and a slow spell of the machine touches all requests instead of spoiling
        // one.
        for (int run = 0; run < settings.runs; ++run) {
            for (std::size_t i = 0; i < ALL_OPS.size(); ++i) {
                measureOnce(settings, provider, ALL_OPS[i], material, run == 0, samples[i]);
            }
        }
        for (std::size_t i = 0; i < ALL_OPS.size(); ++i) {
            const Samples& s = samples[i];
            // The request is built again only to learn its size.
            const double frame = static_cast<double>(buildRequest(ALL_OPS[i], material).size());
            const double wall = median(s.wall);
            const double floorA = median(s.floorA);
            const double floorB = median(s.floorB);
            const double cpu = median(s.cpu);
            const double floorACpu = median(s.floorACpu);
            const double peak = median(s.peak);
            // Each inner pair begins with a string, so nlohmann::json turns the outer list into
            // one object. "largest" tells a size that was worked out from the same size given
            // explicitly.
            rows.push_back({{"request", opName(ALL_OPS[i])},
                            {"largest", wanted == 0},
                            {"document_bytes", size},
                            {"frame_bytes", frame},
                            {"host_wall_s", wall},
                            {"host_cpu_s", cpu},
                            {"floor_a_s", floorA},
                            {"floor_a_cpu_s", floorACpu},
                            {"floor_b_s", floorB},
                            {"wall_over_a", ratio(wall, floorA)},
                            {"cpu_over_a_cpu", ratio(cpu, floorACpu)},
                            {"wall_over_b", ratio(wall, floorB)},
                            {"peak_bytes", peak},
                            {"peak_over_frame", ratio(peak, frame)}});
            // Only requests whose reply came back in chunk rounds have these samples, so the
            // others get no row here.
            if (!s.rounds.empty()) {
                // Size of the reply's payload as Base64, four characters for three bytes: a
                // 3000-byte document comes back as 4000. An attached signature is counted by its
                // own length, any other chunked reply by the document's.
                const double reply = static_cast<double>(
                    base64Length(ALL_OPS[i] == Op::attachedSign ? material.attached.size()
                                                                : material.document.size()));
                const double written = median(s.otherWritten);
                replies.push_back(
                    {{"request", opName(ALL_OPS[i])},
                     {"document_bytes", size},
                     {"reply_data_bytes", reply},
                     {"rounds_s", median(s.rounds)},
                     {"move_once_s", median(s.moveOnce)},
                     {"rounds_over_once", ratio(median(s.rounds), median(s.moveOnce))},
                     {"session_bytes_written", written},
                     {"written_over_reply", ratio(written, reply)}});
            }
        }
        // Compares addresses, not values, so a size listed twice triggers this only at its last
        // place. It runs inside the loop because `material` ends with this iteration. With no
        // sizes the loop is skipped and the key is absent.
        if (&wanted == &settings.sizes.back()) {
            progress("one chunk from memory and from its session file");
            result["chunk_from_file"] = chunkFromFile(settings, material);
        }
    }
    result["rows"] = rows;
    result["chunked_replies"] = replies;
    return result;
}

namespace {

// A document of `total` bytes in "chunk" messages of the settings' piece size. Every piece but
// the last is the same block: the host cannot tell, and the benchmark need not hold the document.
class ChunkedDocument {
public:
    ChunkedDocument(const Settings& settings, std::size_t total) {
        // A frame of "chunk" carries this much around its piece, and then some room.
        const std::size_t around = 256;
        // A multiple of three, so that no piece but the last needs Base64 padding. A set size of
        // 1000 becomes 999. With a limit of 67108864, (67108864 - 256) / 4 * 3 = 50331456 bytes,
        // whose Base64 is 67108608 characters, exactly the limit less the 256 kept back.
        const std::size_t piece = settings.pieceBytes != 0 ? settings.pieceBytes / 3 * 3
                                                           : (settings.frameLimit - around) / 4 * 3;
        // Rounds up: 10 bytes in pieces of 3 make 4 pieces, the last of 10 - 3 * 3 = 1 byte. When
        // the total divides evenly the last piece is a full one.
        count_ = (total + piece - 1) / piece;
        block_ = randomDocument(piece, total);
        blockBase64_ = toBase64(block_);
        // A view of the start of the block, so the shorter last piece needs no storage except its
        // own Base64.
        const std::string_view lastPiece(block_.data(), total - (count_ - 1) * piece);
        lastBase64_ = toBase64(lastPiece);
        // Repeats one view rather than the bytes: a gigabyte document costs one block and a small
        // view per piece.
        pieces_.assign(count_ - 1, block_);
        pieces_.push_back(lastPiece);
    }
    // `pieces_` points into this object's own `block_`, so a copy would keep views of the source's
    // block.
    ChunkedDocument(const ChunkedDocument&) = delete;
    ChunkedDocument& operator=(const ChunkedDocument&) = delete;

    std::size_t count() const { return count_; }
    const std::vector<std::string_view>& pieces() const { return pieces_; }
    // The view is valid only while this object lives.
    std::string_view base64Of(std::size_t index) const {
        return index + 1 < count_ ? blockBase64_ : lastBase64_;
    }

private:
    std::size_t count_ = 0;
    std::string block_;
    std::string blockBase64_;
    std::string lastBase64_;
    // The raw document in order, as the provider hashes it; the Base64 forms are what goes into
    // the messages.
    std::vector<std::string_view> pieces_;
};

// Frames made of texts they keep, so that the views of each frame stay valid.
class Frames {
public:
    // `before` and `after` around `data`.
    void add(std::string before, std::string_view data, std::string after) {
        // Only `before` and `after` are stored. `data` stays a view, so its owner must outlive
        // these frames.
        texts_.push_back(std::move(before));
        texts_.push_back(std::move(after));
        // The header comes last because it needs the length of all three parts.
        texts_.push_back(
            frameHeader(texts_[texts_.size() - 2].size() + data.size() + texts_.back().size()));
        // Taken after the three insertions, since push_back invalidates a deque's iterators. From
        // the end back lie the header, `after` and `before`; the frame lists them in sending order
        // with `data` between.
        const auto at = texts_.end();
        frames_.push_back({*(at - 1), *(at - 3), data, *(at - 2)});
    }
    const std::vector<Frame>& frames() const { return frames_; }

private:
    // A deque because push_back leaves references to its existing elements valid. A vector would
    // move its strings when it grows, and views of short ones, held inside the string object,
    // would dangle.
    std::deque<std::string> texts_;
    std::vector<Frame> frames_;
};

// Returns an unfinished JSON object that ends in a comma: the caller must add at least one member
// and the closing brace. The session and type are inserted without escaping, so they must not
// contain quotes or backslashes.
std::string chunkPrefix(const std::string& session, std::size_t index, std::size_t total,
                        const std::string& finalType) {
    return R"({"type":"chunk","session_id":")" + session + R"(","chunk_index":)" +
           std::to_string(index) + R"(,"total_chunks":)" + std::to_string(total) +
           R"(,"final_type":")" + finalType + R"(",)";
}

}  // namespace

json chunkedRequest(const Settings& settings, const ProviderCalls& provider) {
    const std::size_t total = settings.chunkedTotal;
    const ChunkedDocument document(settings, total);
    const std::size_t count = document.count();
    progress(std::to_string(total) + " bytes in " + std::to_string(count) + " chunk messages");
    // Computed straight from the raw pieces, without the host, to check its answer.
    const std::string expected = provider.hash(document.pieces());
    // Built once for all runs. The frames borrow the Base64 held by `document`, which is declared
    // earlier and so destroyed later.
    Frames frames;
    for (std::size_t index = 0; index < count; ++index) {
        frames.add(chunkPrefix("bench", index, count, "hash") + R"("data":")",
                   document.base64Of(index), "\"}");
    }

    Samples samples;
    for (int run = 0; run < settings.chunkedRuns; ++run) {
        const Exchange exchange = runHost(settings.host, frames.frames());
        if (run == 0) {
            const json reply = json::parse(replyText(exchange));
            // The order matters: a failure reply stops at the first test, before at("data") could
            // throw for a missing key. An absent flag counts as false.
            if (!reply.value("success", false) || reply.at("data") != expected ||
                reply.value("chunks_processed", false) != true) {
                throw std::runtime_error("chunked hash: wrong reply " +
                                         reply.dump().substr(0, 200));
            }
        }
        samples.wall.push_back(exchange.wall);
        samples.cpu.push_back(exchange.cpu);
        samples.peak.push_back(static_cast<double>(exchange.peakResident));
        std::vector<std::string> replyHeaders;
        const std::vector<Frame> replyFrames = asFrames(exchange.replies, replyHeaders);
        double floorCpu = 0;
        samples.floorA.push_back(timed(
            [&] {
                // The pipe carries the Base64 messages, but the provider hashes the raw pieces, so
                // decoding belongs to the host's time and not to this floor.
                movePipe(frames.frames());
                provider.hash(document.pieces());
                movePipe(replyFrames);
            },
            &floorCpu));
        samples.floorACpu.push_back(floorCpu);
    }
    const double wall = median(samples.wall);
    const double cpu = median(samples.cpu);
    const double peak = median(samples.peak);
    // Throughput counts raw document bytes, not the longer Base64: 1 GiB in 4 s is 256 MiB/s. A
    // "peak_over_document" below 1 means the host's resident memory stayed under the document's
    // size.
    return {{"document_bytes", total},
            {"messages", count},
            {"host_wall_s", wall},
            {"host_cpu_s", cpu},
            {"floor_a_s", median(samples.floorA)},
            {"floor_a_cpu_s", median(samples.floorACpu)},
            {"wall_over_a", ratio(wall, median(samples.floorA))},
            {"cpu_over_a_cpu", ratio(cpu, median(samples.floorACpu))},
            {"host_mib_per_s", ratio(static_cast<double>(total) / MIB, wall)},
            {"peak_bytes", peak},
            {"peak_over_document", ratio(peak, static_cast<double>(total))}};
}

json heldSign(const Settings& settings, const ProviderCalls& provider) {
    const std::size_t total = settings.heldTotal;
    const ChunkedDocument document(settings, total);
    const std::size_t count = document.count();
    progress("\"sign\" of " + std::to_string(total) + " bytes in " + std::to_string(count) +
             " chunk messages, with and without its digest");
    // Ends in a comma so that it fits between the prefix and "data". Only the first chunk carries
    // it.
    const std::string container = std::string(R"("container":")") + CONTAINER + R"(",)";
    // As the extension sends a document a person has not seen yet: one piece more, empty, sent
    // after the digest; otherwise the last piece of the document completes the request.
    Frames direct;
    Frames held;
    for (std::size_t index = 0; index < count; ++index) {
        const std::string first = index == 0 ? container : "";
        direct.add(chunkPrefix("direct", index, count, "sign") + first + R"("data":")",
                   document.base64Of(index), "\"}");
        // Announces one chunk more than the document has, so the request is still incomplete when
        // the digest is asked for. With 3 pieces, `direct` sends 3 messages; `held` sends 3 of an
        // announced 4, the digest request, then the empty fourth: 5 in all.
        held.add(chunkPrefix("held", index, count + 1, "sign") + first + R"("data":")",
                 document.base64Of(index), "\"}");
    }
    held.add(R"({"type":"chunk-digest","session_id":"held"})", {}, "");
    held.add(chunkPrefix("held", count, count + 1, "sign") + R"("data":"")", {}, "}");
    const std::string expected = provider.hash(document.pieces());

    Samples withDigest;
    Samples without;
    for (int run = 0; run < settings.chunkedRuns; ++run) {
        // Both ways run in turn within each run, so a drift in the machine's speed falls on both.
        const Exchange plain = runHost(settings.host, direct.frames());
        const Exchange shown = runHost(settings.host, held.frames());
        if (run == 0) {
            // Replies are in message order: the pieces answer at 0 to count - 1, so the digest's
            // answer is at `count`. at() throws if the host gave fewer.
            const json digest = json::parse(shown.replies.at(count));
            if (digest.value("data", "") != expected || digest.value("size", 0ull) != total) {
                throw std::runtime_error("held sign: wrong digest " + digest.dump().substr(0, 200));
            }
            // Both ways must end in a successful reply that reports its chunks as processed.
            for (const Exchange* exchange : {&plain, &shown}) {
                const json reply = json::parse(replyText(*exchange));
                if (!reply.value("success", false) ||
                    reply.value("chunks_processed", false) != true) {
                    throw std::runtime_error("held sign: wrong reply " +
                                             reply.dump().substr(0, 200));
                }
            }
        }
        without.wall.push_back(plain.wall);
        without.cpu.push_back(plain.cpu);
        withDigest.wall.push_back(shown.wall);
        withDigest.cpu.push_back(shown.cpu);
    }
    const double wall = median(without.wall);
    const double cpu = median(without.cpu);
    const double heldWall = median(withDigest.wall);
    const double heldCpu = median(withDigest.cpu);
    // The digest figures are differences of two medians, not medians of per-run differences. They
    // include the cost of the two extra messages and can come out negative when noise exceeds that
    // cost.
    return {{"document_bytes", total},
            {"messages", count},
            {"host_wall_s", wall},
            {"host_cpu_s", cpu},
            {"held_wall_s", heldWall},
            {"held_cpu_s", heldCpu},
            {"digest_wall_s", heldWall - wall},
            {"digest_cpu_s", heldCpu - cpu},
            {"held_over_direct_cpu", ratio(heldCpu, cpu)}};
}

json startup(const Settings& settings) {
    const std::string body = R"({"type":"ping"})";
    const std::string header = frameHeader(body.size());
    // Starts the clock before the process is created, so creating and loading it count. Both
    // programs go through the same steps, which makes the echo program the floor for a process
    // that only answers.
    const auto once = [&](const std::string& program) {
        const double start = now();
        Child child(program);
        std::string reply;
        // The read is tried only after the whole message was written; either failure ends the
        // section.
        if (!writeAllv(child.in(), {header, body}) || !readFrame(child.out(), reply)) {
            throw std::runtime_error(program + " gave no reply to a ping");
        }
        // Its exit, in the destructor, is not part of the figure.
        return now() - start;
    };
    std::vector<double> host;
    std::vector<double> echo;
    for (int run = 0; run < settings.startupRuns; ++run) {
        host.push_back(once(settings.host));
        echo.push_back(once(settings.echo));
    }
    return {{"host_s", median(host)},
            {"echo_s", median(echo)},
            {"host_over_echo", ratio(median(host), median(echo))}};
}

json codecs(std::size_t size, int runs) {
    const std::string bytes = randomDocument(size, 7);
    // OpenSSL's encoding is the reference. It is also the input of both decoders, so decoding does
    // not depend on what the host's encoder made.
    const std::string text = toBase64(bytes);
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
    // Index 0 is encoding and 1 is decoding, matching `names` below.
    std::vector<double> ours[2];
    std::vector<double> theirs[2];
    for (int run = 0; run < runs; ++run) {
        std::string encoded;
        ours[0].push_back(timed([&] { encoded = zolvane::base64_encode(raw, bytes.size()); }));
        // Checked in every run and outside the timed part, so a fast but wrong codec never yields
        // a figure.
        if (encoded != text) throw std::runtime_error("base64_encode differs from OpenSSL");
        theirs[0].push_back(timed([&] { encoded = toBase64(bytes); }));
        std::string decoded;
        ours[1].push_back(timed([&] { decoded = zolvane::base64_decode(text); }));
        if (decoded != bytes) throw std::runtime_error("base64_decode differs from OpenSSL");
        theirs[1].push_back(timed([&] { decoded = fromBase64(text); }));
    }
    json rows = json::array();
    const char* names[2] = {"encode", "decode"};
    for (int i = 0; i < 2; ++i) {
        const double mine = median(ours[i]);
        const double openssl = median(theirs[i]);
        // Both directions are rated by raw bytes, not by Base64 characters. "host_over_openssl"
        // divides times, so above 1 means the host's codec is the slower.
        rows.push_back({{"codec", names[i]},
                        {"bytes", size},
                        {"host_s", mine},
                        {"openssl_s", openssl},
                        {"host_mib_per_s", ratio(static_cast<double>(size) / MIB, mine)},
                        {"openssl_mib_per_s", ratio(static_cast<double>(size) / MIB, openssl)},
                        {"host_over_openssl", ratio(mine, openssl)}});
    }
    return rows;
}

}  // namespace bench
