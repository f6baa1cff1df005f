#include "devcsp_home.h"

#include <iconv.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>

extern char** environ;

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

DevcspHome::DevcspHome() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/devcsp-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    path_ = pattern;
    setenv("DEVCSP_HOME", path_.c_str(), 1);
}

DevcspHome::~DevcspHome() {
    unsetenv("DEVCSP_HOME");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

bool DevcspHome::tool(const std::vector<std::string>& args, std::string* output) const {
    std::vector<std::string> argv = {DEVCSP_TOOL, "--home", path_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramResult result = runProgram(argv, {});
    if (output != nullptr) {
        *output = result.output;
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
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        environment.emplace_back(*e);
    }
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& e : environment) {
        env.push_back(const_cast<char*>(e.c_str()));
    }
    env.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    ProgramResult result;
    if (spawned != 0) {
        close(pipeFds[0]);
        throw std::runtime_error("posix_spawn " + argv[0]);
    }
    char chunk[4096];
    for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;) {
        result.output.append(chunk, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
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

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
