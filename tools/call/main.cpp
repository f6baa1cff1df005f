// zolvane-call: a command-line client for a native-messaging host, with the chunk protocol
// both ways (see --help).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "call/exchange.h"
#include "call/host_link.h"
#include "call/options.h"
#include "encoding/base64.h"
#include "encoding/json_text.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zolvane::call;

// The values are ordered by severity, because main keeps the largest one seen.
constexpr int EXIT_REPLY_FAILED = 1;
constexpr int EXIT_BROKEN = 2;

// Follows the link to the running executable, so the caller's directory doesn't matter: for
// /b/tools/zolvane-call it tries /b/tools/zolvane-host, then falls back to /b/zolvane-host without
// checking that it exists.
std::string defaultHost() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    const fs::path beside = self.parent_path() / "zolvane-host";
    if (!error && fs::exists(beside, error)) {
        return beside.string();
    }
    return (self.parent_path().parent_path() / "zolvane-host").string();
}

// An empty file gives an empty string, which differs from nothing, the result of a failed open or
// read.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Buffered bytes may fail only when they are flushed, so the stream's state is tested after
    // that. A failed open also ends here as false.
    return static_cast<bool>(out.flush());
}

// Writes the reply's "data" where the options say and takes it out of the printed reply.
bool saveData(const Options& options, json& reply) {
    const auto data = reply.find("data");
    // Having nothing to save is no failure: the reply is then printed with whatever "data" it has.
    if ((options.saveData.empty() && options.saveText.empty()) || data == reply.end() ||
        !data->is_string()) {
        return true;
    }
    const std::string& text = data->get_ref<const std::string&>();
    std::string bytes;
    // With --save-text the text is written undecoded. Otherwise it must be strict Base64, except
    // that an empty text counts as zero bytes whatever the decoder returns.
    if (!options.saveText.empty()) {
        bytes = text;
    } else if (!zolvane::base64_decode_strict(text, bytes) && !text.empty()) {
        std::cerr << "zolvane-call: the reply's \"data\" is not Base64; use --save-text\n";
        return false;
    }
    const std::string& path = options.saveText.empty() ? options.saveData : options.saveText;
    if (!writeFile(path, bytes)) {
        std::cerr << "zolvane-call: cannot write " << path << "\n";
        return false;
    }
    // This comes last because it destroys the string that `text` refers to.
    reply.erase("data");
    return true;
}

// Sends one request text and prints its reply; the exit status it calls for.
int serve(Exchange& exchange, const Options& options, const std::optional<std::string>& data,
          const std::string& text) {
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next test
    // catches along with arrays and scalars.
    json request = json::parse(text, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        std::cerr << "zolvane-call: not a JSON object: " << text << "\n";
        return EXIT_BROKEN;
    }
    // Replaces any "data" the request text brought itself.
    if (data) {
        request["data"] = *data;
    }
    std::optional<json> reply = exchange.call(request);
    if (!reply || !saveData(options, *reply)) {
        return EXIT_BROKEN;
    }
    // std::endl flushes, so a program reading through a pipe gets each reply before the next
    // request is handled.
    std::cout << zolvane::toCompactJson(*reply).value_or("{}") << std::endl;
    const auto success = reply->find("success");
    // Only the JSON boolean true counts: a missing member, 1 or "true" gives EXIT_REPLY_FAILED.
    return success != reply->end() && *success == true ? 0 : EXIT_REPLY_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        return EXIT_BROKEN;
    }
    if (options->help) {
        std::cout << usageText();
        return 0;
    }
    std::optional<std::string> data;
    if (!options->dataFile.empty()) {
        const auto bytes = readFile(options->dataFile);
        if (!bytes) {
            std::cerr << "zolvane-call: cannot read " << options->dataFile << "\n";
            return EXIT_BROKEN;
        }
        data = zolvane::base64_encode(reinterpret_cast<const unsigned char*>(bytes->data()),
                                      bytes->size());
    }
    const std::string hostPath = options->host.empty() ? defaultHost() : options->host;
    HostLink host(hostPath);
    if (!host.started()) {
        std::cerr << "zolvane-call: cannot start " << hostPath << "\n";
        return EXIT_BROKEN;
    }
    Exchange exchange(host, options->maxMessage);
    int status = 0;
    // A failed reply lets later requests run, while a broken exchange stops the loop. Results 0,
    // 1, 0 end with status 1.
    auto run = [&](const std::string& text) {
        const int result = serve(exchange, *options, data, text);
        status = std::max(status, result);
        return result != EXIT_BROKEN;
    };
    if (!options->requests.empty()) {
        for (const std::string& text : options->requests) {
            if (!run(text)) {
                break;
            }
        }
    } else {
        for (std::string line; std::getline(std::cin, line);) {
            // "\r" is in the set so that an empty line with a CRLF ending counts as blank too.
            if (line.find_first_not_of(" \t\r") != std::string::npos && !run(line)) {
                break;
            }
        }
    }
    // Called here rather than left to the destructor, because a nonzero host status turns even a
    // run of successful replies into EXIT_BROKEN.
    const int hostStatus = host.finish();
    if (hostStatus != 0) {
        std::cerr << "zolvane-call: the host exited with status " << hostStatus << "\n";
        return EXIT_BROKEN;
    }
    return status;
}
