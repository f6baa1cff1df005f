#include "devcsp_home.h"

#include <iconv.h>
#include <openssl/evp.h>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "support/devcsp_home.h"
#include "support/run_command.h"

namespace {

std::string convert(const char* to, const char* from, const std::string& text) {
    struct Close {
        void operator()(iconv_t cd) const { iconv_close(cd); }
    };
    const std::unique_ptr<std::remove_pointer_t<iconv_t>, Close> cd(iconv_open(to, from));
    if (cd.get() == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv_open");
    }
    std::string out(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* o = out.data();
    std::size_t oLeft = out.size();
    if (iconv(cd.get(), &in, &inLeft, &o, &oLeft) == static_cast<std::size_t>(-1)) {
        throw std::runtime_error("iconv");
    }
    out.resize(out.size() - oLeft);
    return out;
}

}  // namespace

DevcspHome::DevcspHome() { setenv("DEVCSP_HOME", path().c_str(), 1); }

DevcspHome::~DevcspHome() { unsetenv("DEVCSP_HOME"); }

bool DevcspHome::tool(const std::vector<std::string>& args, std::string* output) const {
    const zolvane::test::CommandResult result = zolvane::test::DevcspHome(path()).tool(args);
    std::cerr << result.err;
    if (output != nullptr) {
        *output = result.out;
    }
    return result.status == 0;
}

std::vector<BYTE> DevcspHome::certificate(const std::string& container) const {
    std::string output;
    if (!tool({"cert", container}, &output)) {
        throw std::runtime_error("devcsp cert " + container);
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
        output.pop_back();
    }
    return fromBase64(output);
}

ProgramResult runProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnvironment) {
    const zolvane::test::CommandResult result =
        zolvane::test::runCommand(argv, std::filesystem::current_path(), extraEnvironment);
    // The program's messages stay in the test's log, as they would without capture.
    std::cerr << result.err;
    return {result.status, result.out};
}

std::string toCp1251(const std::string& utf8) { return convert("CP1251", "UTF-8", utf8); }

std::string fromCp1251(const std::string& cp1251) { return convert("UTF-8", "CP1251", cp1251); }

std::vector<BYTE> fromBase64(const std::string& text) {
    std::vector<BYTE> out(text.size() / 4 * 3 + 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) {
        throw std::runtime_error("base64");
    }
    std::size_t length = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding as data.
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) {
        --length;
    }
    out.resize(length);
    return out;
}
