// The largest document one frame can carry: its Base64 fills the 64 MiB frame to the byte it
// can. It must be signed in full, and the host's peak resident memory while doing so is
// measured and reported (the figure is a report, not a pass mark).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <iostream>
#include <string>

#include "integration/signing_checks.h"
#include "support/devcsp_home.h"

namespace zolvane::test {
namespace {

using nlohmann::json;

constexpr std::size_t FRAME_LIMIT = 67'108'864;

// The longest document whose request, as the test serialises it, still fits in one frame.
std::size_t largestDocument(const json& requestWithoutData) {
    const std::size_t overhead = requestWithoutData.dump().size();
    return (FRAME_LIMIT - overhead) / 4 * 3;
}

std::string documentOf(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}

// The largest resident set of any child this test process has waited for, in bytes.
long peakOfChildren() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss * 1024L;
}

class LargestDocument : public SigningTest {};

TEST_F(LargestDocument, IsSignedInFullAndItsPeakMemoryIsReported) {
    createContainer("signer", {"--pin", "1234"});
    json request = {{"type", "sign"}, {"container", "signer"}, {"pin", "1234"}, {"data", ""}};
    const std::string document = documentOf(largestDocument(request));
    request["data"] = toBase64(document);
    const std::string message = request.dump();
    ASSERT_LE(message.size(), FRAME_LIMIT);
    ASSERT_GT(message.size(), FRAME_LIMIT - 4);

    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    ASSERT_TRUE(host.sendMessage(message));
    const json reply = host.readReply(std::chrono::minutes(5));
    host.closeInput();
    ASSERT_EQ(host.waitExit(std::chrono::minutes(1)), 0) << host.stderrText();
    // Read before any other child runs: only the devcsp tool, far smaller, came before.
    const long peak = peakOfChildren();
    EXPECT_TRUE(providerObjectsAllReleased(dir.path()));

    ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 200);
    EXPECT_EQ(opensslVerify(fromBase64(reply["data"]), document), document);

    const double mib = static_cast<double>(peak) / (1024.0 * 1024.0);
    const double frames = static_cast<double>(peak) / static_cast<double>(FRAME_LIMIT);
    std::cout << "peak resident memory of the host signing a " << document.size()
              << "-byte document: " << mib << " MiB, " << frames << " times the frame size\n";
    RecordProperty("document_bytes", std::to_string(document.size()));
    RecordProperty("host_peak_rss_bytes", std::to_string(peak));
}

}  // namespace
}  // namespace zolvane::test
