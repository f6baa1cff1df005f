// "info" and "containers" through the real host: on the development provider, with faults
// injected where the provider's calls can fail, and on a host built to find no provider.
// Every scenario on devcsp ends with devcsp's report that every object was given back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/devcsp_home.h"
#include "support/host_process.h"
#include "support/temp_dir.h"

namespace zolvane::test {
namespace {

using nlohmann::json;

// Error codes are kept as text because they are pasted after the "=" of a fault string. Where one
// is appended, the left side is wrapped in std::string, since two `const char*` cannot be joined
// with `+`.
constexpr const char* NO_SUCH_KEYSET = "0x80090016";
constexpr const char* BAD_TYPE = "0x8009000A";
constexpr const char* FAIL = "0x80090020";

// GoogleTest builds a new fixture for each test, so each starts with its own directory. The tool
// and the host are both given `dir`, which is how containers made by the one are seen by the
// other.
class InfoAndContainers : public ::testing::Test {
protected:
    // One request to a fresh host on devcsp; the host is then stopped and its leak report read.
    json askOnce(const json& request, const std::string& faults = "") {
        HostOptions options;
        // The faults go into this host's environment only. An empty string sets no variable at
        // all, so the same method also gives the undisturbed answer.
        if (!faults.empty()) options.env.emplace_back("DEVCSP_FAULTS", faults);
        HostProcess host(ZOLVANE_HOST_PATH, dir.path(), options);
        json reply = host.call(request);
        // The order matters: the input is closed so that the host can finish, its exit is awaited,
        // and only then is the release report read.
        host.closeInput();
        // EXPECT rather than ASSERT, because ASSERT_* cannot be used in a function that returns a
        // value. A bad exit is recorded as a failure and the reply still reaches the caller.
        EXPECT_EQ(host.waitExit(), 0) << host.stderrText();
        EXPECT_TRUE(providerObjectsAllReleased(dir.path()));
        return reply;
    }

    void createContainer(const std::vector<std::string>& args) {
        std::vector<std::string> command{"container", "create"};
        command.insert(command.end(), args.begin(), args.end());
        mustRunDevcsp(dir.path(), command);
    }

    // The certificate the tool bound to the container's key, Base64 DER.
    std::string certificateOf(const std::string& name) {
        // The tool's text ends in a line break that the host's "cert" string does not have, so it
        // is trimmed before the two are compared for equality.
        std::string text = mustRunDevcsp(dir.path(), {"cert", name});
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }

    TempDir dir;
};

// ---- info ------------------------------------------------------------------------------

TEST_F(InfoAndContainers, InfoReportsTheProviderVersions) {
    // devcsp's PP_VERSION is 5.0; its PP_VERSION_EX record starts with the builds 12000, 12500.
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    ASSERT_TRUE(host.send({{"type", "info"}}));
    // The raw frame is compared, which also pins key order and spacing. 1280 is 5 * 256 + 0,
    // version 5.0 with the major number in the high byte. A missing frame becomes "" and fails the
    // comparison instead of dereferencing an empty optional.
    EXPECT_EQ(
        host.readFrame().value_or(""),
        R"({"data":{"host_version":"1.0.2","pkzi_build":12000,"prov_version":1280,"self_update":true,)"
        R"("skzi_build":12500},"success":true})");
    host.closeInput();
    EXPECT_EQ(host.waitExit(), 0);
    EXPECT_TRUE(providerObjectsAllReleased(dir.path()));
}

struct InfoFault {
    // Becomes the suffix of the test's name, so it must be unique within the suite and hold no
    // spaces or punctuation.
    const char* name;
    const char* faults;
    // Whether `prov_version` survives the fault; `builds` says the same of both build numbers
    // together. False means the field must be present and 0.
    bool version;
    bool builds;
};

class InfoFaults : public InfoAndContainers, public ::testing::WithParamInterface<InfoFault> {};

TEST_P(InfoFaults, AreAnsweredWithZerosForWhatCouldNotBeRead) {
    // A separate host without faults supplies the expected values, so what survives a fault is
    // compared with a real answer.
    const json full = askOnce({{"type", "info"}});
    const json reply = askOnce({{"type", "info"}}, GetParam().faults);
    // Must stop the test on failure: `reply` is const, and operator[] on a const json with a
    // missing key is undefined behaviour, so "data" may be read only after success.
    ASSERT_EQ(reply["success"], true) << reply;
    const json& data = reply["data"];
    EXPECT_EQ(data["host_version"], "1.0.2");
    EXPECT_EQ(data["prov_version"], GetParam().version ? full["data"]["prov_version"] : json(0u));
    EXPECT_EQ(data["pkzi_build"], GetParam().builds ? full["data"]["pkzi_build"] : json(0u));
    EXPECT_EQ(data["skzi_build"], GetParam().builds ? full["data"]["skzi_build"] : json(0u));
}

// The number after the slash picks the parameter whose read fails: 138 costs only the builds, 5
// only the version. A refused context costs all three, yet the request still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Provider, InfoFaults,
    ::testing::Values(InfoFault{"ExtendedVersionRefused", "CryptGetProvParam/138=0x8009000A", true,
                                false},
                      InfoFault{"VersionRefused", "CryptGetProvParam/5=0x8009000A", false, true},
                      InfoFault{"NoContext", "CryptAcquireContextA=0x80090017", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- containers ------------------------------------------------------------------------

TEST_F(InfoAndContainers, NoContainersGiveAnEmptyList) {
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    EXPECT_EQ(host.call({{"type", "containers"}}), json::parse(R"({"data":[],"success":true})"));
    host.closeInput();
    EXPECT_EQ(host.waitExit(), 0);
    EXPECT_TRUE(providerObjectsAllReleased(dir.path()));
}

TEST_F(InfoAndContainers, EveryContainerIsListedByItsUniqueNameWithItsCertificate) {
    createContainer({"alpha"});
    createContainer({"beta", "--no-cert"});
    // Created as "gamma" but listed as "gamma-7f3a"; the tool is still asked for its certificate
    // by the first name.
    createContainer({"gamma", "--unique", "gamma-7f3a"});
    createContainer({"pinned", "--pin", "1234", "--alg", "gost2012-512"});
    createContainer({"Иванов Пётр", "--alg", "gost2001"});
    // Arrays compare element by element, so the order counts too. "beta" has no "cert" key at all,
    // neither null nor an empty string.
    const json expected = {
        {{"name", "alpha"}, {"cert", certificateOf("alpha")}},
        {{"name", "beta"}},
        {{"name", "gamma-7f3a"}, {"cert", certificateOf("gamma")}},
        {{"name", "pinned"}, {"cert", certificateOf("pinned")}},
        {{"name", "Иванов Пётр"}, {"cert", certificateOf("Иванов Пётр")}},
    };
    // The request carries no PIN, so "pinned" must give up its certificate without one.
    const json reply = askOnce({{"type", "containers"}});
    ASSERT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["data"], expected);
}

TEST_F(InfoAndContainers, CyrillicNameIsSentAsRawUtf8) {
    createContainer({"Ключ", "--no-cert"});
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    ASSERT_TRUE(host.send({{"type", "containers"}}));
    EXPECT_EQ(host.readFrame().value_or(""), R"({"data":[{"name":"Ключ"}],"success":true})");
    host.closeInput();
    EXPECT_EQ(host.waitExit(), 0);
    EXPECT_TRUE(providerObjectsAllReleased(dir.path()));
}

TEST_F(InfoAndContainers, EachListingSeesTheContainersOfThatMoment) {
    createContainer({"first", "--no-cert"});
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    EXPECT_EQ(host.call({{"type", "containers"}})["data"], json::parse(R"([{"name":"first"}])"));
    // Made while the host is running, so a list remembered from the first request would fail the
    // next check.
    createContainer({"second", "--no-cert"});
    EXPECT_EQ(host.call({{"type", "containers"}})["data"],
              json::parse(R"([{"name":"first"},{"name":"second"}])"));
    host.closeInput();
    EXPECT_EQ(host.waitExit(), 0);
    EXPECT_TRUE(providerObjectsAllReleased(dir.path()));
}

// Three containers with certificates; each fault spoils one of them. The first
// CryptAcquireContextA call is the listing's own context, the second opens "one".
struct ListingFault {
    const char* name;
    // A std::string, since some values are joined at run time and a pointer into the temporary
    // would dangle.
    std::string faults;
    // Per container: listed at all, and with its certificate.
    bool listed[3];
    // Indexed like `names` in the test: one, three, two. It is ignored where `listed` is false.
    bool withCert[3];
};

class ListingFaults : public InfoAndContainers,
                      public ::testing::WithParamInterface<ListingFault> {};

TEST_P(ListingFaults, LeaveOutOnlyWhatCouldNotBeRead) {
    // Creation order and alphabetical order agree here, so call counts and the expected array
    // follow the same sequence.
    const std::vector<std::string> names{"one", "three", "two"};
    for (const auto& name : names) createContainer({name});
    // An explicit array, so that an expectation with no entries would be [] and not null.
    json expected = json::array();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!GetParam().listed[i]) continue;
        json entry = {{"name", names[i]}};
        if (GetParam().withCert[i]) entry["cert"] = certificateOf(names[i]);
        expected.push_back(entry);
    }
    const json reply = askOnce({{"type", "containers"}}, GetParam().faults);
    ASSERT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["data"], expected);
}

// The number after "@" is the call that fails. Context call 3 opens "three", after the listing's
// own and "one". Certificate reads take two calls per container, size then fetch: 1 and 2 for
// "one", 3 and 4 for "three", so @4 spoils the fetch for "three". A container that cannot be
// opened or named disappears; one whose key or certificate fails stays, without "cert".
INSTANTIATE_TEST_SUITE_P(
    Provider, ListingFaults,
    ::testing::Values(ListingFault{"ContainerCannotBeOpened",
                                   std::string("CryptAcquireContextA@3=") + NO_SUCH_KEYSET,
                                   {true, false, true},
                                   {true, false, true}},
                      ListingFault{"UniqueNameCannotBeRead",
                                   std::string("CryptGetProvParam/36@1=") + FAIL,
                                   {false, true, true},
                                   {false, true, true}},
                      ListingFault{"NoExchangeKey",
                                   "CryptGetUserKey@3=0x8009000D",
                                   {true, true, true},
                                   {true, true, false}},
                      ListingFault{"CertificateSizeRefused",
                                   std::string("CryptGetKeyParam/26@1=") + BAD_TYPE,
                                   {true, true, true},
                                   {false, true, true}},
                      ListingFault{"CertificateFetchRefused",
                                   std::string("CryptGetKeyParam/26@4=") + BAD_TYPE,
                                   {true, true, true},
                                   {true, false, true}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ListingFailure {
    const char* name;
    std::string faults;
    // The whole reply as JSON text. It is parsed before comparing, so a partial "data" beside the
    // error would fail the test.
    const char* reply;
};

class ListingFailures : public InfoAndContainers,
                        public ::testing::WithParamInterface<ListingFailure> {};

TEST_P(ListingFailures, DropTheWholeList) {
    for (const char* name : {"one", "three", "two"}) createContainer({name});
    EXPECT_EQ(askOnce({{"type", "containers"}}, GetParam().faults), json::parse(GetParam().reply));
}

constexpr const char* ENUM_FAILED = R"({"error":"ERR_ENUM_CONTAINERS","success":false})";

// Enumeration call 3 fails when two names have already been had, and the answer is the same as for
// a failure on call 1. Refusing the listing's own context gives a different code, whereas "info"
// answers that refusal with zeros.
INSTANTIATE_TEST_SUITE_P(
    Provider, ListingFailures,
    ::testing::Values(ListingFailure{"EnumerationFailsAfterTwoContainers",
                                     std::string("CryptGetProvParam/2@3=") + FAIL, ENUM_FAILED},
                      ListingFailure{"EnumerationFailsAtOnce",
                                     std::string("CryptGetProvParam/2@1=") + FAIL, ENUM_FAILED},
                      ListingFailure{"NoListingContext", "CryptAcquireContextA@1=0x80090017",
                                     R"({"error":"ERR_CSP_INIT","success":false})"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- no provider -----------------------------------------------------------------------

TEST(WithoutProvider, InfoAnswersZerosAndContainersAnswersCspInit) {
    TempDir dir;
    HostProcess host(ZOLVANE_HOST_NOPROVIDER_PATH, dir.path());
    // The second round shows that failing to find a provider leaves the host running and its
    // answers unchanged.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(host.send({{"type", "info"}}));
        EXPECT_EQ(
            host.readFrame().value_or(""),
            R"({"data":{"host_version":"1.0.2","pkzi_build":0,"prov_version":0,"self_update":true,)"
            R"("skzi_build":0},"success":true})");
        ASSERT_TRUE(host.send({{"type", "containers"}}));
        EXPECT_EQ(host.readFrame().value_or(""), R"({"error":"ERR_CSP_INIT","success":false})");
    }
    host.closeInput();
    EXPECT_EQ(host.waitExit(), 0);
}

}  // namespace
}  // namespace zolvane::test
