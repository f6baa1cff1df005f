// The benchmark's sections. Each runs its host and floor measurements interleaved, `runs` times,
// and returns its figures (medians and the ratios between them) as one JSON value.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "provider_calls.h"

namespace bench {

struct Settings {
    std::string host;
    std::string echo;
    std::size_t frameLimit = 67108864;
    // Document sizes in bytes; 0 stands for the largest a single frame carries.
    std::vector<std::size_t> sizes;
    int runs = 5;
    std::size_t chunkedTotal = std::size_t{1} << 30;
    // Bytes of document per "chunk" message; 0 for as many as a frame carries.
    std::size_t pieceBytes = 0;
    int chunkedRuns = 3;
    // The document of "sign" through "chunk" messages with and without its digest, 0 to skip.
    std::size_t heldTotal = 100000000;
    int startupRuns = 30;
};

// Every request on every size: host wall and CPU time, peak memory, floors (a) and (b); and,
// for replies fetched through "get-chunk", the rounds against moving the text once; and, at the
// last size, one "get-chunk" of the echoed document from a fresh host's session file against
// the same chunk from memory.
nlohmann::json singleFrame(const Settings& settings, const ProviderCalls& provider);
// One "hash" sent in "chunk" messages, against its floor (a).
nlohmann::json chunkedRequest(const Settings& settings, const ProviderCalls& provider);
// One "sign" sent in "chunk" messages as it goes when a person has not seen the document, its
// last piece held back until the digest has been answered, against the same pieces completing
// the request at once: what the digest adds.
nlohmann::json heldSign(const Settings& settings, const ProviderCalls& provider);
// Start-up to the first "ping" reply, against the C echo program.
nlohmann::json startup(const Settings& settings);
// The host's Base64 codec against OpenSSL's block codec on a document of `size` bytes.
nlohmann::json codecs(std::size_t size, int runs);

double median(std::vector<double> values);

}  // namespace bench
