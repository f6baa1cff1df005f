// The library's face: exactly the forty CSP entry points, each found by name; the ones the CMS
// and chain issue will fill in fail cleanly for now.
#include <array>
#include <set>
#include <sstream>

#include "devcsp_test.h"

namespace {

std::set<std::string> definedDynamicSymbols() {
    const ProgramResult nm =
        runProgram({"/usr/bin/nm", "-D", "--defined-only", providerLibraryPath()}, {});
    EXPECT_EQ(nm.status, 0);
    std::set<std::string> symbols;
    std::istringstream lines(nm.output);
    for (std::string line; std::getline(lines, line);) {
        symbols.insert(line.substr(line.rfind(' ') + 1));
    }
    return symbols;
}

}  // namespace

TEST(Exports, ExactlyTheFortyEntryPointsAreVisible) {
    std::set<std::string> expected;
#define DEVCSP_NAME(name) expected.insert(#name);
    DEVCSP_ENTRY_POINTS(DEVCSP_NAME)
#undef DEVCSP_NAME
    ASSERT_EQ(expected.size(), 40u);
    EXPECT_EQ(definedDynamicSymbols(), expected);
}

TEST(Exports, EveryEntryPointResolves) {
    const ProviderApi& api = provider();
#define DEVCSP_CHECK(name) EXPECT_NE(reinterpret_cast<void*>(api.name), nullptr) << #name;
    DEVCSP_ENTRY_POINTS(DEVCSP_CHECK)
#undef DEVCSP_CHECK
}

TEST(Exports, MessageAndChainEntryPointsAreNotImplementedYet) {
    const ProviderApi& api = provider();
    CMSG_SIGNED_ENCODE_INFO info{};
    info.cbSize = sizeof info;
    EXPECT_EQ(api.CryptMsgOpenToEncode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CMSG_SIGNED,
                                       &info, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(api.GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_EQ(api.CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr,
                                       nullptr),
              nullptr);
    EXPECT_EQ(api.GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);

    const std::array<std::pair<const char*, BOOL>, 5> calls = {{
        {"CryptMsgUpdate", api.CryptMsgUpdate(nullptr, nullptr, 0, TRUE)},
        {"CryptMsgGetParam",
         api.CryptMsgGetParam(nullptr, CMSG_SIGNER_COUNT_PARAM, 0, nullptr, nullptr)},
        {"CryptMsgControl", api.CryptMsgControl(nullptr, 0, CMSG_CTRL_ADD_CERT, nullptr)},
        {"CryptMsgClose", api.CryptMsgClose(nullptr)},
        {"CertGetCertificateChain", api.CertGetCertificateChain(nullptr, nullptr, nullptr, nullptr,
                                                                nullptr, 0, nullptr, nullptr)},
    }};
    for (const auto& [name, result] : calls) {
        EXPECT_FALSE(result) << name;
    }
    EXPECT_EQ(api.GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}
