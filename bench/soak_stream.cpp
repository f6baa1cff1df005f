/*
 * Runs a JSON conversation with a host process, frame by frame, and throws std::runtime_error at
 * the first reply that differs from the expected one. soakRound drives the order: the
 * provider-checked operations, requests sent in pieces, wrong PINs, the small types, then refusals
 * and a body full of duplicates. SoakHost::call carries these messages, and wholeReply rejoins
 * answers that arrive in chunks, possibly through a second host. Work on the provider's objects
 * takes turns under one mutex, while the host calls run outside it. abandonedReply and
 * brokenFrameHost each start a process of their own and expect it to exit with status 0.
 */
#include "soak_stream.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include "document.h"

namespace bench {
namespace {

using json = nlohmann::json;

// Puts at most the first 300 bytes of the reply into the exception, so a mismatch in a large
// document keeps a readable message. A shorter or empty reply is quoted whole.
void expect(bool condition, const std::string& what, std::string_view reply) {
    if (!condition) {
        throw std::runtime_error(what + ": " + std::string(reply.substr(0, 300)));
    }
}

json failure(const char* code) { return {{"error", code}, {"success", false}}; }

// Compares the whole object, so a refusal with an extra member, or one without "success": false,
// fails as surely as a wrong code does.
void expectFailure(SoakHost& host, std::string_view body, const char* code) {
    const std::string reply = host.call(body);
    expect(json::parse(reply) == failure(code), std::string("expected ") + code, reply);
}

std::string text(const Request& request) {
    return request.prefix + std::string(request.data) + request.suffix;
}

std::string getChunk(const std::string& session, std::size_t index) {
    return json{{"type", "get-chunk"}, {"response_session_id", session}, {"chunk_index", index}}
        .dump();
}

// The reply to `body`, joined from its chunks when it came in chunks; those after the first are
// fetched through `fetcher`, and the session must be gone once the last is served.
std::string wholeReply(SoakHost& host, SoakHost& fetcher, std::string_view body) {
    std::string first = host.call(body);
    const json head = json::parse(first);
    // Only a reply that declares itself chunked is followed up. A plain one, error replies
    // included, goes back unchanged for the caller to judge.
    if (!head.value("chunked_response", false)) {
        return first;
    }
    const std::string session = head.at("response_session_id");
    const std::size_t total = head.at("total_chunks");
    // A chunked reply of a single chunk is a failure here: total must be at least 2.
    expect(total > 1 && head.at("chunk_index") == 0, "first chunk", first);
    std::string joined = head.at("data");
    // Chunk 0 came with the first reply, so fetching starts at 1. With total 3 the requests are
    // for 1 and 2; "last_chunk" must be absent from the reply for 1 and present in the reply for
    // 2.
    for (std::size_t index = 1; index < total; ++index) {
        const std::string reply = fetcher.call(getChunk(session, index));
        const json chunk = json::parse(reply);
        expect(chunk.value("success", false) && chunk.at("chunk_index") == index &&
                   chunk.at("total_chunks") == total &&
                   chunk.contains("last_chunk") == (index + 1 == total),
               "chunk " + std::to_string(index), reply);
        joined += chunk.at("data").get<std::string>();
    }
    // Index 0 was a valid index of this session, so the expected refusal can come only from the
    // session being gone, not from a bad index.
    expectFailure(fetcher, getChunk(session, 0), "ERR_RESPONSE_SESSION_NOT_FOUND");
    return joined;
}

// The provider's objects are not shared between threads; the checks of all hosts take turns.
std::mutex checking;

void check(Op op, const ProviderCalls& provider, const Material& material,
           const std::string& reply) {
    // std::mutex is not recursive, and smallTypes locks this same one around its own provider
    // calls, so check must not be called from inside those blocks.
    const std::lock_guard lock(checking);
    checkReply(op, provider, material, reply);
}

void checked(Op op, SoakHost& host, SoakHost& fetcher, const Material& material,
             const ProviderCalls& provider) {
    // The reply is complete before check takes the lock, so a slow host does not hold up the
    // checks of the others.
    check(op, provider, material, wholeReply(host, fetcher, text(buildRequest(op, material))));
}

// The Base64 of `material` in `count` pieces sent out of order (the last first), the final
// request being `final`'s members; the final reply with its two added members checked off.
json inPieces(SoakHost& host, const std::string& session, const Material& material,
              std::size_t count, const json& final) {
    const std::string& data = material.documentBase64;
    // The added 1 makes count pieces cover the whole text: 10 characters in 3 pieces give 4, 4 and
    // 2, and 8 in 2 give 5 and 3. A cut may therefore fall inside a four-character Base64 group.
    // The text must be long enough for the last piece to start within it or at its end, because
    // substr throws beyond that.
    const std::size_t piece = data.size() / count + 1;
    json last;
    for (std::size_t sent = 0; sent < count; ++sent) {
        // For count 3 the order is 2, 0, 1 and for count 2 it is 1, 0. The highest index comes
        // first, so the host has to finish by the number of pieces received, not by seeing the
        // last index.
        const std::size_t index = (sent + count - 1) % count;
        // Each piece starts as a copy of the final request, so members such as container and pin
        // travel with all of them. The real type moves to "final_type", because "type" has to say
        // "chunk".
        json message = final;
        message["type"] = "chunk";
        message["final_type"] = final.at("type");
        message["session_id"] = session;
        message["chunk_index"] = index;
        message["total_chunks"] = count;
        message["data"] = data.substr(index * piece, piece);
        const std::string reply = host.call(message.dump());
        last = json::parse(reply);
        // Before the last piece the reply is a progress report. With count 3 the first gives 1
        // received and 2 remaining, the second 2 and 1.
        if (sent + 1 < count) {
            expect(last == json{{"chunks_received", sent + 1},
                                {"chunks_remaining", count - sent - 1},
                                {"chunks_total", count},
                                {"session_id", session},
                                {"success", true}},
                   "progress of " + session, reply);
        }
    }
    // This holds for a refused final request too: its error reply must also carry both members.
    // Once they are erased, the rest can be compared with the reply to an unsplit request, or with
    // failure().
    expect(last.value("chunks_processed", false) && last.value("session_id", "") == session,
           "final reply of " + session, last.dump());
    last.erase("chunks_processed");
    last.erase("session_id");
    return last;
}

// Messages the host must refuse, and the code of each refusal.
const std::vector<std::pair<std::string, const char*>>& malformed() {
    // Built once and shared by all rounds. The NUL case appends to a std::string, so the zero byte
    // counts in the frame length and reaches the host. In the last case chunk_index 3 is outside 0
    // to 2, the range for three chunks.
    static const std::vector<std::pair<std::string, const char*>> cases = {
        {"", "ERR_PARSE_ERROR"},
        {R"({"type":"ping")", "ERR_PARSE_ERROR"},
        {std::string(R"({"type":"ping"})") + '\0', "ERR_PARSE_ERROR"},
        {"{\"type\":\"ping\",\"data\":\"\xFF\"}", "ERR_PARSE_ERROR"},
        {R"({"type":"ping","data":)" + std::string(600, '['), "ERR_PARSE_ERROR"},
        {"[1,2]", "ERR_MISSING_TYPE"},
        {R"({"data":"x"})", "ERR_MISSING_TYPE"},
        {R"({"type":7})", "ERR_INVALID_TYPE_FORMAT"},
        {R"({"type":"ping","pin":5})", "ERR_INVALID_PIN_FORMAT"},
        {R"({"type":"no-such-type"})", "ERR_UNKNOWN_TYPE"},
        {R"({"type":"get-chunk","response_session_id":"resp_00000000000000000000000000000000","chunk_index":0})",
         "ERR_RESPONSE_SESSION_NOT_FOUND"},
        {R"({"type":"chunk","session_id":"bad","chunk_index":3,"total_chunks":3,"final_type":"hash","data":"YWJj"})",
         "ERR_INVALID_CHUNK_PARAMS"},
    };
    return cases;
}

std::string hexBytes(const std::string& hex) {
    std::string bytes;
    // Takes two digits at a time: "4a6f" gives the bytes 0x4a and 0x6f. An odd last digit is
    // dropped, and std::stoi throws on a pair that does not start with a hex digit.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

bool signersValid(const json& reply, std::size_t signers) {
    // The count is compared before the loop, so an empty list cannot pass as "all valid" when
    // signers are expected.
    if (!reply.value("success", false) || reply.at("data").size() != signers) return false;
    for (const json& signer : reply.at("data")) {
        if (signer.at("valid") != true) return false;
    }
    return true;
}

// The types whose documents are small: adding signers, raw signatures, signing a hash and
// checking certificates, each answer checked by the provider or by the matching check.
void smallTypes(SoakHost& host, const Material& small, const ProviderCalls& provider) {
    std::string reply = host.call(
        json{{"type", "simple-sign"}, {"container", CONTAINER}, {"data", small.documentBase64}}
            .dump());
    json value = json::parse(reply);
    // The host reports the hash as Base64 of the raw bytes while the material holds it in hex, so
    // the hex is turned into bytes before encoding.
    expect(value.value("success", false) &&
               value.at("data").at("hash") == toBase64(hexBytes(small.hashHex)),
           "simple-sign", reply);
    json check = {{"type", "verify-simple-sign"},
                  {"certificate", small.certificateBase64},
                  {"data", small.documentBase64},
                  {"signature", value.at("data").at("sign")}};
    reply = host.call(check.dump());
    expect(json::parse(reply) == json{{"data", json::object()}, {"success", true}},
           "verify-simple-sign", reply);
    // Only the document changes. Certificate and signature stay as just accepted, so the refusal
    // must come from the mismatch with the document.
    check["data"] = "Zm9yZ2Vk";
    reply = host.call(check.dump());
    expect(json::parse(reply).value("error", "") == "ERR_VERIFY_SIGNATURE",
           "verify-simple-sign of another document", reply);

    std::string certificate;
    reply = host.call(json{{"type", "add-sign"},
                           {"container", PINNED_CONTAINER},
                           {"pin", PINNED_PIN},
                           {"data", small.documentBase64},
                           {"signature", small.detachedBase64}}
                          .dump());
    value = json::parse(reply);
    expect(value.value("success", false), "add-sign", reply);
    const std::string twoSigners = value.at("data");
    {
        // The block ends the lock before the next host call, so other threads do not wait for this
        // host's answer.
        const std::lock_guard lock(checking);
        expect(provider.verify(fromBase64(twoSigners), small.document, true, certificate),
               "add-sign's message does not verify", reply);
    }
    reply = host.call(
        json{{"type", "verify-sign"}, {"data", small.documentBase64}, {"signature", twoSigners}}
            .dump());
    // The detached signature sent to add-sign brought one signer and the pinned container added
    // the second; both must verify over the same document.
    expect(signersValid(json::parse(reply), 2), "verify-sign of two signers", reply);
    reply = host.call(json{{"type", "add-attached-sign"},
                           {"container", PINNED_CONTAINER},
                           {"pin", PINNED_PIN},
                           {"data", small.attachedBase64}}
                          .dump());
    value = json::parse(reply);
    expect(value.value("success", false), "add-attached-sign", reply);
    reply = host.call(json{{"type", "verify-attached-sign"}, {"data", value.at("data")}}.dump());
    expect(signersValid(json::parse(reply), 2), "verify-attached-sign of two signers", reply);

    reply = host.call(
        json{{"type", "sign-hash"}, {"container", CONTAINER}, {"data", small.hashHex}}.dump());
    value = json::parse(reply);
    expect(value.value("success", false), "sign-hash", reply);
    {
        const std::lock_guard lock(checking);
        // The host was given only the hash, yet the message must verify over the document itself.
        // That would fail if the host hashed the given value once more.
        expect(provider.verify(fromBase64(value.at("data").get<std::string>()), small.document,
                               true, certificate),
               "sign-hash's message does not verify over the document", reply);
    }
    check = {{"type", "verify-hash"}, {"data", small.hashHex}, {"signature", value.at("data")}};
    reply = host.call(check.dump());
    expect(signersValid(json::parse(reply), 1), "verify-hash", reply);
    // A different hash is still a proper request: the reply succeeds and reports the mismatch as
    // "valid": false, unlike verify-simple-sign, which answers with an error.
    check["data"] = std::string(64, '0');
    reply = host.call(check.dump());
    value = json::parse(reply);
    expect(value.value("success", false) && value.at("data").size() == 1 &&
               value.at("data")[0].at("valid") == false,
           "verify-hash of another hash", reply);

    reply =
        host.call(json{{"type", "verify-certificate"}, {"data", small.certificateBase64}}.dump());
    expect(json::parse(reply) == json{{"data", json::object()}, {"success", true}},
           "verify-certificate", reply);
    // The round passes only where the host's manifest download fails, so it has to run in a
    // setting where that holds.
    expectFailure(host, R"({"type":"update"})", "ERR_MANIFEST_DOWNLOAD_FAILED");
}

// A "ping" with many long members given again and again, the reader's hardest shape.
std::string manyDuplicates() {
    std::string body = R"({"type":"ping","data":"dup")";
    const std::string longValue = "\"" + std::string(5000, 'a') + "\"";
    for (int i = 0; i < 50; ++i) {
        body += ",\"L" + std::to_string(i) + "\":" + longValue;
    }
    // Only L0 is repeated, with a short value: 2000 copies of 7 bytes add 14,000 bytes to the
    // roughly 250,000 of the long members. "data" appears once, so the expected echo stays plain.
    for (int i = 0; i < 2000; ++i) {
        body += R"(,"L0":0)";
    }
    return body + "}";
}

}  // namespace

std::string SoakHost::call(std::string_view body) {
    const std::string header = frameHeader(body.size());
    if (!writeAllv(child_.in(), {header, body})) {
        throw std::runtime_error("the host stopped reading");
    }
    std::string reply;
    if (!readFrame(child_.out(), reply)) {
        throw std::runtime_error("the host sent no reply to " + std::string(body.substr(0, 100)));
    }
    // Counted only after a reply has been read, so a call that throws adds nothing. Refusals count
    // like other replies.
    ++served_;
    return reply;
}

void soakRound(SoakHost& host, SoakHost& fetcher, const SoakDocuments& documents,
               const ProviderCalls& provider, std::uint64_t round) {
    for (const Op op : ALL_OPS) {
        checked(op, host, fetcher, documents.small, provider);
    }
    checked(Op::ping, host, fetcher, documents.large, provider);
    checked(Op::attachedSign, host, fetcher, documents.large, provider);
    checked(Op::hash, host, fetcher, documents.large, provider);

    std::string reply = host.call(R"({"type":"info"})");
    json value = json::parse(reply);
    expect(value.value("success", false) && value.at("data").at("host_version").is_string(), "info",
           reply);
    reply = host.call(R"({"type":"containers"})");
    value = json::parse(reply);
    // The devcsp home must hold exactly two containers before a round starts, or this check fails.
    expect(value.value("success", false) && value.at("data").size() == 2, "containers", reply);

    // Round 7 uses the ids hash-7, sign-7 and wrong-pin-7. The prefixes keep the three transfers
    // of one round apart, the number those of different rounds.
    const std::string id = std::to_string(round);
    value = inPieces(host, "hash-" + id, documents.large, 3, {{"type", "hash"}});
    check(Op::hash, provider, documents.large, value.dump());
    value = inPieces(host, "sign-" + id, documents.large, 2,
                     {{"type", "sign"}, {"container", PINNED_CONTAINER}, {"pin", PINNED_PIN}});
    check(Op::sign, provider, documents.large, value.dump());
    // The wrong PIN is sent with each piece, but the earlier ones must still be answered with
    // progress; the refusal is expected only in the final reply.
    value = inPieces(host, "wrong-pin-" + id, documents.large, 2,
                     {{"type", "sign"}, {"container", PINNED_CONTAINER}, {"pin", "0000"}});
    expect(value == failure("ERR_INVALID_PIN"), "a wrong PIN in pieces", value.dump());

    json sign = {{"type", "sign"},
                 {"container", PINNED_CONTAINER},
                 {"pin", "0000"},
                 {"data", documents.small.documentBase64}};
    expectFailure(host, sign.dump(), "ERR_INVALID_PIN");
    // The right PIN follows directly on the refused one, so a single wrong attempt must not leave
    // the container unusable.
    sign["pin"] = PINNED_PIN;
    check(Op::sign, provider, documents.small, host.call(sign.dump()));
    const json forged = {{"type", "verify-sign"},
                         {"data", "Zm9yZ2Vk"},
                         {"signature", documents.small.detachedBase64}};
    reply = host.call(forged.dump());
    value = json::parse(reply);
    expect(value.value("success", false) && value.at("data").size() == 1 &&
               value.at("data")[0].at("valid") == false,
           "a signature over another document", reply);

    smallTypes(host, documents.small, provider);
    // All refusals go through the same host, which must keep serving after each: one that ended on
    // a malformed message would fail the next call.
    for (const auto& [body, code] : malformed()) {
        expectFailure(host, body, code);
    }
    reply = host.call(manyDuplicates());
    expect(json::parse(reply) == json{{"data", "dup"}, {"success", true}}, "duplicates", reply);
}

std::string abandonedReply(const std::string& program, const Material& large) {
    SoakHost host(program);
    // Uses call rather than wholeReply, which would fetch the remaining chunks and so use up the
    // session that has to be left behind.
    const std::string reply = host.call(text(buildRequest(Op::ping, large)));
    const json value = json::parse(reply);
    expect(value.value("chunked_response", false), "a chunked reply", reply);
    expect(host.finish() == 0, "exit status after a chunked reply", "");
    return value.at("response_session_id");
}

void brokenFrameHost(const std::string& program, std::uint64_t round) {
    Child host(program);
    // A length beyond the limit is refused before its body; a body cut short at the end of
    // the input is refused once the input ends.
    const bool tooLarge = round % 2 == 1;
    // Odd rounds send a bare header announcing 67108865 bytes, which is 64 MiB plus one. Even
    // rounds announce 100 bytes and send 14.
    const std::string frame =
        tooLarge ? frameHeader(67108865) : frameHeader(100) + R"({"type":"ping")";
    if (!writeAll(host.in(), frame)) {
        throw std::runtime_error("the host stopped reading");
    }
    // The cut-short body shows only when the input ends; until then the host may still wait for
    // the other 86 bytes. For the oversized length the input stays open, so the refusal has to
    // come from the header alone.
    if (!tooLarge) {
        host.closeInput();
    }
    std::string reply;
    expect(
        readFrame(host.out(), reply) &&
            json::parse(reply) == failure(tooLarge ? "ERR_MESSAGE_TOO_LARGE" : "ERR_READ_MESSAGE"),
        "a broken frame", reply);
    expect(host.finish() == 0, "exit status after a broken frame", "");
}

}  // namespace bench
