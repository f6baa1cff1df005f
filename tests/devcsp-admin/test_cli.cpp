// The tool's command line: help, refusals with a message and a failing exit status that leave
// the state alone, and what `list` and `cert` print.
#include <gtest/gtest.h>

#include <map>

#include "admin_fixture.h"

namespace devcsp::test {
namespace {

namespace fs = std::filesystem;

std::map<fs::path, std::string> snapshot(const std::vector<fs::path>& files) {
    std::map<fs::path, std::string> contents;
    for (const fs::path& file : files) {
        contents[file] = contentOf(file);
    }
    return contents;
}

std::string decodeBase64(const std::string& text) {
    std::string bytes(text.size(), '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) {
        return {};
    }
    const size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    bytes.resize(static_cast<size_t>(length) - padding);
    return bytes;
}

TEST_F(AdminTest, HelpListsEveryCommand) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"container", "--help"}}) {
        const RunResult result = devcsp(args);
        EXPECT_EQ(result.status, 0);
        for (const char* command :
             {"ca create", "container create", "revoke CA --container", "crl CA", "cert NAME",
              "list", "--parent", "--expired", "--unique", "--my", "gost2012-512"}) {
            EXPECT_NE(result.out.find(command), std::string::npos) << command;
        }
    }
}

TEST_F(AdminTest, MissingCommandOrHomeIsAnError) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--home"}}) {
        const RunResult result = runProgram(DEVCSP_TOOL_PATH, args);
        EXPECT_NE(result.status, 0);
        EXPECT_FALSE(result.err.empty());
        EXPECT_TRUE(result.out.empty());
    }
}

TEST_F(AdminTest, RefusalsExplainThemselvesAndChangeNothing) {
    mustRun({"ca", "create", "root"});
    mustRun({"container", "create", "taken", "--cert-from", "root"});
    mustRun({"container", "create", "bare", "--no-cert"});
    mustRun({"container", "create", "selfie"});
    const auto before = snapshot(filesInHome());

    const struct {
        std::vector<std::string> args;
        const char* complaint;
    } cases[] = {
        {{"frobnicate"}, "unknown command"},
        {{"ca"}, "usage"},
        {{"ca", "delete", "root"}, "usage"},
        {{"ca", "create", "root"}, "already exists"},
        {{"ca", "create", "x", "--alg", "rsa"}, "unknown algorithm"},
        {{"ca", "create", "x", "--parent", "nope"}, "unknown CA"},
        {{"ca", "create", "x", "--days", "5", "--expired"}, "exclude"},
        {{"ca", "create", "x", "--days", "0"}, "--days"},
        {{"ca", "create", "x", "--days", "12abc"}, "--days"},
        {{"ca", "create", "../escape"}, "invalid CA name"},
        {{"ca", "create", ".hidden"}, "invalid CA name"},
        {{"container"}, "usage"},
        {{"container", "create"}, "usage"},
        {{"container", "create", "new", "--alg", "gost2012"}, "unknown algorithm"},
        {{"container", "create", "new", "--cert-from", "nope"}, "unknown CA"},
        {{"container", "create", "taken"}, "already exists"},
        {{"container", "create", "new", "--self-signed", "--no-cert"}, "exclude"},
        {{"container", "create", "new", "--cert-from", "root", "--self-signed"}, "exclude"},
        {{"container", "create", "new", "--no-cert", "--my"}, "need a certificate"},
        {{"container", "create", "new", "--no-cert", "--expired"}, "need a certificate"},
        {{"container", "create", "new", "--pin", ""}, "non-empty PIN"},
        {{"container", "create", "new", "--pin"}, "needs a value"},
        {{"container", "create", "new", "--colour", "red"}, "unknown option"},
        {{"container", "create", "new", "--my", "--my"}, "twice"},
        {{"container", "create", "日本"}, "Windows-1251"},
        {{"container", "create", "\xff\xfe"}, "Windows-1251"},
        {{"container", "create", "new", "--subject", ""}, "--subject"},
        {{"revoke", "root"}, "usage"},
        {{"revoke", "nope", "--container", "taken"}, "unknown CA"},
        {{"revoke", "root", "--container", "ghost"}, "unknown container"},
        {{"revoke", "root", "--container", "bare"}, "no certificate"},
        {{"revoke", "root", "--container", "selfie"}, "not issued by"},
        {{"crl"}, "usage"},
        {{"crl", "nope"}, "unknown CA"},
        {{"cert"}, "usage"},
        {{"cert", "ghost"}, "unknown container"},
        {{"cert", "bare"}, "no certificate"},
        {{"list", "extra"}, "usage"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) {
            line += " " + arg;
        }
        SCOPED_TRACE("devcsp" + line);
        const RunResult result = devcsp(c.args);
        EXPECT_NE(result.status, 0);
        EXPECT_TRUE(result.out.empty()) << result.out;
        EXPECT_TRUE(result.err.starts_with("devcsp: ")) << result.err;
        EXPECT_NE(result.err.find(c.complaint), std::string::npos) << result.err;
    }
    EXPECT_EQ(snapshot(filesInHome()), before);
    EXPECT_FALSE(fs::exists(home_ / "escape"));
    EXPECT_FALSE(fs::exists(root_ / "escape"));
}

TEST_F(AdminTest, CertPrintsTheBoundCertificateOnOneLine) {
    mustRun({"ca", "create", "root"});
    mustRun({"container", "create", "user", "--cert-from", "root"});
    const RunResult result = devcsp({"cert", "user"});
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_TRUE(result.out.ends_with("\n"));
    const std::string text = result.out.substr(0, result.out.size() - 1);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(decodeBase64(text), container("user").certDer);
}

TEST_F(AdminTest, ListShowsContainersAndStores) {
    mustRun({"ca", "create", "root"});
    mustRun({"ca", "create", "sub", "--parent", "root"});
    mustRun({"container", "create", "plain", "--alg", "gost2001", "--cert-from", "sub"});
    mustRun({"container", "create", "locked", "--pin", "0000", "--no-cert"});
    mustRun({"container", "create", "open", "--no-cert", "--alg", "gost2012-512"});
    mustRun({"container", "create", "Кириллица", "--unique", "U-1", "--cert-from", "root", "--my"});
    const RunResult result = devcsp({"list"});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* line : {
             "containers:\n",
             "  plain\tunique=plain\talg=gost2001\tpin=no\tcert=yes\n",
             "  locked\tunique=locked\talg=(PIN-locked)\tpin=yes\tcert=no\n",
             "  open\tunique=open\talg=gost2012-512\tpin=no\tcert=no\n",
             "  Кириллица\tunique=U-1\talg=gost2012-256\tpin=no\tcert=yes\n",
             "stores:\n",
             "  ROOT\tCN=root\t",
             "  CA\tCN=sub\t",
         }) {
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\nin:\n" << result.out;
    }
    const size_t my = result.out.find("  MY\tCN=Кириллица\t");
    ASSERT_NE(my, std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\tcontainer=Кириллица\n", my), std::string::npos) << result.out;
}

}  // namespace
}  // namespace devcsp::test
