// The soak's stream: one round of every kind of request a host serves (small and large
// documents, requests in "chunk" pieces, replies fetched through "get-chunk", wrong PINs,
// malformed messages, unknown types), each reply checked against what it must be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "process.h"
#include "provider_calls.h"
#include "requests.h"

namespace bench {

// The container with a PIN that the wrong-PIN requests try, and its PIN.
inline constexpr const char* PINNED_CONTAINER = "soak-pinned";
inline constexpr const char* PINNED_PIN = "8642";

// A host process and the count of the messages it has answered.
class SoakHost {
public:
    explicit SoakHost(const std::string& program) : child_(program) {}

    // The reply to one message; throws when the host ends or answers nothing.
    std::string call(std::string_view body);
    nlohmann::json callJson(std::string_view body) { return nlohmann::json::parse(call(body)); }
    const Child& child() const { return child_; }
    std::uint64_t served() const { return served_; }
    int finish() { return child_.finish(); }

private:
    Child child_;
    std::uint64_t served_ = 0;
};

// The documents of the stream: a small one answered in one frame, and a large one whose echo
// and attached signature come back in chunks.
struct SoakDocuments {
    Material small;
    Material large;
};

// One round through `host`, the chunks of its large replies fetched through `fetcher` (the same
// host, or another sharing its session directory); `round` keeps the round's session ids
// apart. Throws at the first reply that is not what it must be.
void soakRound(SoakHost& host, SoakHost& fetcher, const SoakDocuments& documents,
               const ProviderCalls& provider, std::uint64_t round);

// A fresh host that makes a chunked reply and exits before any chunk is fetched, as a host
// started for one message does: its session file stays until it expires, and other hosts
// delete it then. Returns the session id.
std::string abandonedReply(const std::string& program, const Material& large);

// A fresh host given a broken frame (its length beyond the limit, or its message cut short by
// the end of the input): it must answer with the refusal and exit with status 0.
void brokenFrameHost(const std::string& program, std::uint64_t round);

}  // namespace bench
