/*
 * Carries one JSON request to the host and brings back one JSON reply, cutting the request into
 * chunks when it is too long and joining a reply that arrives in chunks. Control enters through
 * call, which sends the text whole or through sendInChunks, and then hands a chunked reply to
 * fetchRest. Every message goes through roundTrip, so each send is followed by one receive and the
 * two sides stay in step. A failure noticed here is printed to stderr and gives an empty optional,
 * while a refusal by the host is returned as the reply.
 */
#include "call/exchange.h"

#include <unistd.h>
#include <iostream>
#include <limits>
#include <string_view>
#include <vector>

#include "chunking/text_cuts.h"
#include "encoding/json_text.h"

namespace zolvane::call {
namespace {

using json = nlohmann::json;

// What a chunked request can carry besides its "data": the members the first piece hands to
// the final request.
constexpr const char* CARRIED_MEMBERS[] = {"container", "pin", "signature", "certificate"};

// Tells whether a member survives chunking: "type" travels as "final_type" and "data" as the
// pieces, while the others must be in CARRIED_MEMBERS.
bool isCarried(const std::string& member) {
    if (member == "type" || member == "data") {
        return true;
    }
    for (const char* carried : CARRIED_MEMBERS) {
        if (member == carried) {
            return true;
        }
    }
    return false;
}

// A reply without "success", or with one that is not a boolean, counts as a failure. The kind is
// tested before get, which would throw on a mismatch.
bool succeeded(const json& reply) {
    const auto success = reply.find("success");
    return success != reply.end() && success->is_boolean() && success->get<bool>();
}

json chunkMessage(const json& request, const std::string& sessionId, std::uint64_t index,
                  std::uint64_t total, std::string piece) {
    json message = json::object();
    message["type"] = "chunk";
    message["session_id"] = sessionId;
    message["chunk_index"] = index;
    message["total_chunks"] = total;
    message["final_type"] = request["type"];
    message["data"] = std::move(piece);
    // Only the first piece carries the extra members, which makes it the longest message around
    // its data; sendInChunks relies on this when it measures the overhead.
    if (index == 0) {
        for (const char* member : CARRIED_MEMBERS) {
            if (request.contains(member)) {
                message[member] = request[member];
            }
        }
    }
    return message;
}

}  // namespace

std::optional<json> Exchange::call(const json& request) {
    const auto text = toCompactJson(request);
    if (!text) {
        std::cerr << "zolvane-call: the request holds text that is not UTF-8\n";
        return std::nullopt;
    }
    // A text of exactly maxMessage_ bytes still goes out whole. Whichever way the request went,
    // the reply is treated alike, so a chunked request can also get a chunked reply.
    std::optional<json> reply =
        text->size() <= maxMessage_ ? roundTrip(*text) : sendInChunks(request);
    if (reply && reply->value("chunked_response", false)) {
        return fetchRest(std::move(*reply));
    }
    return reply;
}

std::optional<json> Exchange::roundTrip(const std::string& message) {
    if (!host_.send(message)) {
        std::cerr << "zolvane-call: the host no longer reads its input\n";
        return std::nullopt;
    }
    const auto reply = host_.receive();
    if (!reply) {
        std::cerr << "zolvane-call: the host ended without a reply\n";
        return std::nullopt;
    }
    // With the last argument false, a syntax error gives a discarded value instead of an
    // exception. Callers may use find and value on the result because anything but an object is
    // refused here.
    json parsed = json::parse(*reply, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        std::cerr << "zolvane-call: the host's reply is not a JSON object\n";
        return std::nullopt;
    }
    return parsed;
}

std::optional<json> Exchange::sendInChunks(const json& request) {
    const auto data = request.find("data");
    if (!request.contains("type") || data == request.end() || !data->is_string()) {
        std::cerr << "zolvane-call: a request too long for one message needs a string \"data\" to "
                     "send in chunks\n";
        return std::nullopt;
    }
    for (const auto& [member, value] : request.items()) {
        if (!isCarried(member)) {
            std::cerr << "zolvane-call: warning: \"" << member
                      << "\" cannot be carried by chunks and is dropped\n";
        }
    }
    // The process id separates runs that are alive at the same time, and the counter separates the
    // chunked requests of one run.
    const std::string sessionId =
        "zolvane-call-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions_);
    // Room for a piece: the limit less the longest message around an empty one.
    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    // Index 0 brings in the carried members, and the largest total takes 20 digits. Another 20
    // bytes are added for the index, so no real index or total can make a message longer than this
    // estimate. The result is used unchecked because call has already serialised the same request.
    const std::size_t overhead =
        toCompactJson(chunkMessage(request, sessionId, 0, largest, {}))->size() +
        std::to_string(largest).size();
    // At least six bytes must remain: with a limit of 1000, an overhead of 994 passes and 995 is
    // refused. The check also protects the unsigned subtraction below, which would wrap if the
    // overhead exceeded the limit.
    if (overhead + 6 > maxMessage_) {
        std::cerr << "zolvane-call: --max-message " << maxMessage_
                  << " leaves no room for a piece of data\n";
        return std::nullopt;
    }
    const std::string& text = data->get_ref<const std::string&>();
    const std::size_t room = maxMessage_ - overhead;
    const std::vector<std::size_t> ends = pieceEnds(text, room, room);
    // Empty data gives no ends but still needs one message, or the host would never get the
    // request. That message carries an empty piece.
    const std::uint64_t total = ends.empty() ? 1 : ends.size();
    std::size_t start = 0;
    for (std::uint64_t index = 0; index < total; ++index) {
        // The ends are offsets into the whole text, and each piece starts where the last one
        // ended: ends of 5 and 9 give bytes 0 to 4 and 5 to 8. Cuts must fall between characters,
        // because a piece that is not valid UTF-8 would leave message empty.
        const std::size_t end = ends.empty() ? 0 : ends[index];
        const auto message = toCompactJson(
            chunkMessage(request, sessionId, index, total, text.substr(start, end - start)));
        start = end;
        std::optional<json> reply = roundTrip(*message);
        // A refused piece ends the request: its error is the reply.
        if (!reply || index + 1 == total || !succeeded(*reply)) {
            return reply;
        }
    }
    // Not reached: total is at least 1, and the last index always returns inside the loop.
    return std::nullopt;
}

// Takes the reply by value so that its data can be moved out. The id iterator points into
// firstChunk as well, which therefore has to live until the loop ends.
std::optional<json> Exchange::fetchRest(json firstChunk) {
    const auto id = firstChunk.find("response_session_id");
    const auto total = firstChunk.find("total_chunks");
    const auto data = firstChunk.find("data");
    // Each iterator is compared with end before it is used. A parsed count that is negative or a
    // fraction is not an unsigned number and is refused here.
    if (id == firstChunk.end() || !id->is_string() || total == firstChunk.end() ||
        !total->is_number_unsigned() || data == firstChunk.end() || !data->is_string()) {
        std::cerr
            << "zolvane-call: a first-chunk reply without its session id, chunk count or data\n";
        return std::nullopt;
    }
    const std::uint64_t chunks = total->get<std::uint64_t>();
    std::string text = std::move(data->get_ref<std::string&>());
    // Starts at 1 because the first reply already brought piece 0. With a count of 0 or 1 nothing
    // is fetched and that piece is the whole text.
    for (std::uint64_t index = 1; index < chunks; ++index) {
        json request = {
            {"type", "get-chunk"}, {"response_session_id", *id}, {"chunk_index", index}};
        std::optional<json> reply = roundTrip(*toCompactJson(request));
        if (!reply) {
            return std::nullopt;
        }
        if (!succeeded(*reply)) {
            std::cerr << "zolvane-call: chunk " << index << " of the reply could not be fetched\n";
            return reply;
        }
        const auto piece = reply->find("data");
        // "last_chunk" must be present on the last index and absent before it: with three chunks,
        // absent on 1 and present on 2. Only its presence counts, not its value. A missing
        // "chunk_index" reads as null, which equals no index.
        if (reply->value("chunk_index", json()) != index || piece == reply->end() ||
            !piece->is_string() || reply->contains("last_chunk") != (index + 1 == chunks)) {
            std::cerr << "zolvane-call: chunk " << index
                      << " of the reply came back out of order\n";
            return std::nullopt;
        }
        text += piece->get_ref<const std::string&>();
    }
    // Parsed only once all pieces are joined, since a single piece is just a stretch of JSON text.
    json reply = json::parse(text, nullptr, false);
    if (reply.is_discarded()) {
        std::cerr << "zolvane-call: the reassembled reply is not JSON\n";
        return std::nullopt;
    }
    return reply;
}

}  // namespace zolvane::call
