/*
 * Turns the command line into an Options value in one pass from left to right. An error is
 * reported where it is found and ends the parse with nothing, so the caller never gets a
 * half-filled result. A repeated option overwrites its earlier value, while request arguments add
 * up in order.
 */
#include "call/options.h"

#include <charconv>
#include <iostream>
#include <string_view>
#include <system_error>

namespace zolvane::call {
namespace {

// The whole text must be decimal digits that fit 64 bits. "4096" gives 4096; "64k" fails because
// parsing stops at the k, and "", "-1" and " 5" fail because no digit comes first.
std::optional<std::uint64_t> byteCount(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

const char* usageText() {
    // A raw string, printed exactly as laid out here. The default limit and the exit statuses it
    // quotes are defined elsewhere, in options.h and main.cpp, and have to be changed together
    // with it.
    return R"(Usage: zolvane-call [OPTION]... [REQUEST]...

Starts a native-messaging host, sends it JSON requests and prints each reply as one line of
JSON on standard output. Requests are the REQUEST arguments, each one JSON object, or, when
there are none, one JSON object per line of standard input (blank lines are skipped).

The chunk protocol is handled both ways:
  - a request whose message would be longer than the limit is sent as "chunk" messages that
    carry its "data" in pieces, with "type" as "final_type" and its "container", "pin",
    "signature" and "certificate" in the first piece (other members cannot be carried and are
    dropped with a warning); the reply printed is the reply to the last piece;
  - a reply sent in chunks ("chunked_response": true) is completed with "get-chunk" requests
    until "last_chunk", and the reassembled reply is printed.

Options:
  --host PATH          host executable to start; default: zolvane-host in the directory of
                       zolvane-call, else in its parent directory (the build tree)
  --max-message BYTES  longest request message sent whole (default 67108864, the browsers'
                       limit); lower it to exercise chunking with small data
  --data-file FILE     set every request's "data" to the Base64 of FILE's bytes
  --save-data FILE     write each reply's "data", decoded from Base64, to FILE (signatures,
                       certificates) and leave it out of the printed line
  --save-text FILE     write each reply's "data" as it stands to FILE (hash values) and leave
                       it out of the printed line
  --help               print this text and exit

Exit status: 0 when every reply has "success": true, 1 when some reply has "success": false,
2 when the command line, a request, the host or the exchange with it failed.

Example:
  zolvane-call --data-file report.pdf '{"type":"hash"}'
  echo '{"type":"ping","data":"hello"}' | zolvane-call --max-message 40
)";
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Worked out first so that one test for a missing value serves all these options. A new
        // option with a value needs its name here as well as a branch below.
        const bool takesValue = arg == "--host" || arg == "--max-message" || arg == "--data-file" ||
                                arg == "--save-data" || arg == "--save-text";
        if (arg == "--help") {
            // Parsing goes on, so a wrong option after --help still makes the command line fail.
            options.help = true;
        } else if (takesValue) {
            if (i + 1 == argc) {
                std::cerr << "zolvane-call: " << arg << " needs a value\n";
                return std::nullopt;
            }
            // Moves past the value so the loop doesn't read it as an argument. It is taken as it
            // stands, even if it starts with "--".
            const std::string value = argv[++i];
            if (arg == "--host") {
                options.host = value;
            } else if (arg == "--data-file") {
                options.dataFile = value;
            } else if (arg == "--save-data") {
                options.saveData = value;
            } else if (arg == "--save-text") {
                // Only --max-message is left at this point, so the last two branches need not test
                // the name.
                options.saveText = value;
            } else if (const auto limit = byteCount(value)) {
                options.maxMessage = *limit;
            } else {
                std::cerr << "zolvane-call: --max-message needs a number of bytes, not " << value
                          << "\n";
                return std::nullopt;
            }
        } else if (arg.starts_with("--")) {
            std::cerr << "zolvane-call: unknown option " << arg << " (see --help)\n";
            return std::nullopt;
        } else {
            // Anything without a leading "--" is a request, even "-x". Whether it is JSON is found
            // out only when it is about to be sent.
            options.requests.emplace_back(arg);
        }
    }
    // Tested after the loop because the two options may come in either order.
    if (!options.saveData.empty() && !options.saveText.empty()) {
        std::cerr << "zolvane-call: --save-data and --save-text cannot be used together\n";
        return std::nullopt;
    }
    return options;
}

}  // namespace zolvane::call
