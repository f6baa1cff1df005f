// Command line of zolvane-call: which host to start, the largest message to send whole, where
// "data" comes from and where it goes, and the requests themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/frame.h"

namespace zolvane::call {

inline constexpr std::uint64_t DEFAULT_MAX_MESSAGE = MAX_INCOMING_FRAME;

struct Options {
    std::string host;
    std::uint64_t maxMessage = DEFAULT_MAX_MESSAGE;
    std::string dataFile;
    std::string saveData;
    std::string saveText;
    bool help = false;
    // JSON texts; none means one request per line of standard input.
    std::vector<std::string> requests;
};

// Nothing (after a message on standard error) when the command line is wrong.
std::optional<Options> parseOptions(int argc, char** argv);

const char* usageText();

}  // namespace zolvane::call
