// Installations whose libcapi20.so or libcades.so lacks one entry point: "info" still answers from what is
// there, and every request that needs the missing one is refused with ERR_CSP_INIT instead of
// calling nothing. Each host runs on devcsp's other entry points; every scenario ends with
// devcsp's report that every object was given back.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/devcsp_home.h"
#include "support/host_process.h"
#include "support/temp_dir.h"

namespace zolvane::test {
namespace {

using nlohmann::json;

const json CSP_INIT = json::parse(R"({"error":"ERR_CSP_INIT","success":false})");

json info(int provVersion, int pkziBuild, int skziBuild) {
    return {{"success", true},
            {"data",
             {{"host_version", "1.0.2"},
              {"prov_version", provVersion},
              {"pkzi_build", pkziBuild},
              {"self_update", true},
              {"skzi_build", skziBuild}}}};
}

struct Installation {
    const char* missing;
    // Each request with its reply, in turn to one host.
    std::vector<std::pair<json, json>> exchanges;
};

void PrintTo(const Installation& installation, std::ostream* out) { *out << installation.missing; }

const Installation installations[] = {
    // "info" needs nothing else: it answers without versions.
    {"CryptGetProvParam",
     {{{{"type", "info"}}, info(0, 0, 0)},
      {{{"type", "containers"}}, CSP_INIT},
      {{{"type", "hash"}, {"data", "YWJj"}}, CSP_INIT},
      {{{"type", "sign"}, {"container", "signer"}, {"data", "YWJj"}}, CSP_INIT}}},
    // devcsp's versions: 5.0, builds 12000 and 12500.
    {"CryptMsgControl",
     {{{{"type", "info"}}, info(1280, 12000, 12500)},
      {{{"type", "sign"}, {"container", "signer"}, {"data", "YWJj"}}, CSP_INIT},
      {{{"type", "verify-sign"}, {"data", "YWJj"}, {"signature", "AAAA"}}, CSP_INIT},
      {{{"type", "sign-hash"}, {"container", "signer"}, {"data", std::string(64, '0')}},
       CSP_INIT}}},
    // A CAdES library without it: "enhance" is refused before the signature is looked at,
    // while the library's verification still runs.
    {"CadesMsgEnhanceSignature",
     {{{{"type", "enhance"},
        {"data", "YWJj"},
        {"cades_type", "T"},
        {"tsp_url", "http://127.0.0.1/"}},
       CSP_INIT},
      {{{"type", "verify-hash"}, {"data", std::string(64, '0')}, {"signature", "YWJj"}},
       json::parse(R"({"error":"ERR_MSG_UPDATE","success":false})")},
      // Nor can a signer be added in a long-term form, while a CAdES-BES one still can.
      {{{"type", "add-sign"},
        {"container", "signer"},
        {"data", "YWJj"},
        {"signature", "YWJj"},
        {"cades_type", "T"},
        {"tsp_url", "http://127.0.0.1/"}},
       CSP_INIT},
      {{{"type", "add-attached-sign"},
        {"container", "signer"},
        {"data", "YWJj"},
        {"cades_type", "XLT1"},
        {"tsp_url", "http://127.0.0.1/"}},
       CSP_INIT},
      {{{"type", "add-attached-sign"}, {"container", "noone"}, {"data", "YWJj"}},
       json::parse(R"({"error":"ERR_INIT_CONTAINER","success":false})")}}},
    // Without it the long-term forms of a new document's signature are refused; CAdES-BES
    // ones, made by the message functions, and "sign-hash" are as before.
    {"CadesSignMessage",
     {{{{"type", "sign"},
        {"container", "signer"},
        {"data", "YWJj"},
        {"cades_type", "T"},
        {"tsp_url", "http://127.0.0.1/"}},
       CSP_INIT},
      {{{"type", "attached-sign"},
        {"container", "signer"},
        {"data", "YWJj"},
        {"cades_type", "XLT1"},
        {"tsp_url", "http://127.0.0.1/"}},
       CSP_INIT},
      {{{"type", "sign"}, {"container", "noone"}, {"data", "YWJj"}, {"cades_type", "BES"}},
       json::parse(R"({"error":"ERR_INIT_CONTAINER","success":false})")},
      {{{"type", "sign-hash"}, {"container", "noone"}, {"data", std::string(64, '0')}},
       json::parse(R"({"error":"ERR_INIT_CONTAINER","success":false})")}}},
};

class ProviderWithoutAnEntryPoint : public ::testing::TestWithParam<Installation> {};

TEST_P(ProviderWithoutAnEntryPoint, IsRefusedForWhatNeedsItAndNeverCalled) {
    const TempDir dir;
    mustRunDevcsp(dir.path(), {"container", "create", "signer", "--my"});
    const std::string host =
        std::string(ZOLVANE_HOSTS_WITHOUT_DIR) + "/zolvane-host-without-" + GetParam().missing;
    HostProcess process(host, dir.path());
    for (const auto& [request, reply] : GetParam().exchanges) {
        EXPECT_EQ(process.call(request), reply) << request;
    }
    process.closeInput();
    EXPECT_EQ(process.waitExit(), 0) << process.stderrText();
    EXPECT_TRUE(providerObjectsAllReleased(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Installations, ProviderWithoutAnEntryPoint,
                         ::testing::ValuesIn(installations),
                         [](const auto& info) { return std::string(info.param.missing); });

}  // namespace
}  // namespace zolvane::test
