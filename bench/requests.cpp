/*
 * Builds the six requests from one prepared Material, repeats the provider's share of each for the
 * floors, and judges the host's replies. prepare comes first, since the other steps read the
 * document, signatures, hash and certificate it stores. Framing, provider work, floor reply and
 * check each switch on the same Op, so a new operation needs a case in all of them, plus a name
 * and an entry in ALL_OPS.
 */
#include "requests.h"

#include <stdexcept>

#include "document.h"

namespace bench {
namespace {

using json = nlohmann::json;

// A braced list made up of pairs that start with a string becomes a JSON object, not an array. The
// value is taken by copy and moved in, so a long Base64 text is not duplicated again here.
json success(json data) { return {{"data", std::move(data)}, {"success", true}}; }

// The explicit json::array keeps the one signer inside a list, the shape checkReply looks for when
// it reads data[0].
json verified(const Material& material) {
    return success(
        json::array({{{"cert", material.certificateBase64}, {"index", 0}, {"valid", true}}}));
}

void expect(bool condition, Op op, const char* what) {
    if (!condition) throw std::runtime_error(std::string(opName(op)) + ": " + what);
}

}  // namespace

// The name is also the "type" value that buildRequest sends, so changing a string here changes the
// request itself as well as the labels in the results.
const char* opName(Op op) {
    switch (op) {
        case Op::ping:
            return "ping";
        case Op::hash:
            return "hash";
        case Op::sign:
            return "sign";
        case Op::attachedSign:
            return "attached-sign";
        case Op::verifySign:
            return "verify-sign";
        case Op::verifyAttachedSign:
            return "verify-attached-sign";
    }
    return "";
}

// Hashes once, signs twice and verifies once, so it is run before any timing starts.
Material prepare(const ProviderCalls& provider, std::size_t size, std::uint64_t seed) {
    Material material;
    material.document = randomDocument(size, seed);
    material.documentBase64 = toBase64(material.document);
    material.hashHex = provider.hash({material.document});
    material.detached = provider.sign(material.document, false);
    material.attached = provider.sign(material.document, true);
    material.detachedBase64 = toBase64(material.detached);
    material.attachedBase64 = toBase64(material.attached);
    std::string certificate;
    // This call does two jobs: it proves that the detached signature is good, and it fills in the
    // certificate that is stored below.
    if (!provider.verify(material.detached, material.document, true, certificate)) {
        throw std::runtime_error("the provider's own signature does not verify");
    }
    material.certificateBase64 = toBase64(certificate);
    return material;
}

// Measures the overhead on a one-byte document instead of computing it. The widest wrapping among
// all requests is used; verify-sign, for one, carries the whole detached signature in its prefix.
std::size_t largestDocument(const ProviderCalls& provider, std::size_t limit) {
    const Material tiny = prepare(provider, 1, 0);
    std::size_t around = 0;
    for (Op op : ALL_OPS) {
        const Request request = buildRequest(op, tiny);
        around = std::max(around, request.size() - request.data.size());
    }
    // An attached message is the document plus a signer and a certificate; a little more for
    // the longer length fields of a large one.
    const std::size_t messageOverhead = tiny.attached.size() - 1 + 32;
    // Base64 turns 3 bytes into 4 characters, and dividing first keeps whole groups. With a limit
    // of 10000, 2000 around and an overhead of 1500, 8000 / 4 * 3 - 1500 gives 4500. The
    // arithmetic is unsigned, so the limit must be well above both overheads.
    return (limit - around) / 4 * 3 - messageOverhead;
}

// Plain concatenation yields valid JSON because the Base64 texts and fixed names hold nothing that
// needs escaping.
Request buildRequest(Op op, const Material& material) {
    Request request;
    const std::string type = std::string(R"({"type":")") + opName(op) + "\"";
    switch (op) {
        case Op::ping:
        case Op::hash:
            request.prefix = type + R"(,"data":")";
            request.data = material.documentBase64;
            break;
        case Op::sign:
        case Op::attachedSign:
            request.prefix = type + R"(,"container":")" + CONTAINER + R"(","data":")";
            request.data = material.documentBase64;
            break;
        case Op::verifySign:
            request.prefix = type + R"(,"signature":")" + material.detachedBase64 + R"(","data":")";
            request.data = material.documentBase64;
            break;
        case Op::verifyAttachedSign:
            request.prefix = type + R"(,"data":")";
            request.data = material.attachedBase64;
            break;
    }
    request.suffix = "\"}";
    // Must come last, as size() adds up prefix, data and suffix. For a ping with a 3-byte document
    // that is 23 + 4 + 2 = 29.
    request.header = frameHeader(request.size());
    return request;
}

// Results are dropped, including the boolean from verify. Ping has no provider work, so its floor
// is just the cost of moving and, in floor (b), of JSON.
void providerWork(Op op, const ProviderCalls& provider, const Material& material) {
    std::string certificate;
    switch (op) {
        case Op::ping:
            return;
        case Op::hash:
            provider.hash({material.document});
            return;
        case Op::sign:
        case Op::attachedSign:
            provider.sign(material.document, op == Op::attachedSign);
            return;
        case Op::verifySign:
            provider.verify(material.detached, material.document, true, certificate);
            return;
        case Op::verifyAttachedSign:
            provider.verify(material.attached, {}, false, certificate);
            return;
    }
}

json floorReply(Op op, const Material& material) {
    switch (op) {
        case Op::ping:
            return success(material.documentBase64);
        case Op::hash:
            return success(material.hashHex);
        case Op::sign:
            return success(material.detachedBase64);
        case Op::attachedSign:
            return success(material.attachedBase64);
        case Op::verifySign:
        case Op::verifyAttachedSign:
            return verified(material);
    }
    return {};
}

void checkReply(Op op, const ProviderCalls& provider, const Material& material,
                const std::string& text) {
    const json reply = json::parse(text);
    // A reply without "success" counts as failed. The message is built on each call, and its
    // temporary string lives until expect returns.
    expect(reply.value("success", false), op, ("failed: " + text.substr(0, 200)).c_str());
    std::string certificate;
    switch (op) {
        case Op::ping:
            expect(reply.at("data") == material.documentBase64, op, "echo differs");
            return;
        case Op::hash:
            expect(reply.at("data") == material.hashHex, op, "hash differs from the provider's");
            return;
        case Op::sign:
            // A GOST signature contains a fresh random value, so two signatures over the same
            // document differ and the reply has to be verified, not compared.
            expect(provider.verify(fromBase64(reply.at("data").get<std::string>()),
                                   material.document, true, certificate),
                   op, "signature does not verify");
            return;
        case Op::attachedSign: {
            const std::string message = fromBase64(reply.at("data").get<std::string>());
            // Catches a reply too short to contain the document before the verification, which is
            // given no separate content.
            expect(message.size() > material.document.size(), op, "message without its content");
            expect(provider.verify(message, {}, false, certificate), op,
                   "signature does not verify");
            return;
        }
        case Op::verifySign:
        case Op::verifyAttachedSign:
            expect(reply.at("data").size() == 1 && reply.at("data")[0].at("valid") == true, op,
                   "signer not valid");
            return;
    }
}

}  // namespace bench
