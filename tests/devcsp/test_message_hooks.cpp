// The test hooks over messages and CAdES, in a process of its own with both libraries loaded:
// one leak report counts what either library handed out, and faults reach each call.
#include "cms_test.h"

namespace {

class MessageHooks : public CmsTest {
protected:
    void SetUp() override {
        make({"ca", "create", "Root"});
        make({"container", "create", "a", "--cert-from", "Root", "--my"});
    }

    ProgramResult scenario(const std::string& kind, const std::vector<std::string>& env) {
        return runProgram({DEVCSP_CMS_SCENARIO, kind, "a"}, env);
    }
};

// What the scenario prints when nothing fails.
const std::vector<std::string> kSteps = {
    "CryptMsgOpenToEncode ok",
    "CryptMsgUpdate ok",
    "CryptMsgGetParam/2 ok",
    "CryptMsgClose ok",
    "CryptMsgOpenToDecode ok",
    "CryptMsgUpdate ok",
    "CryptMsgUpdate ok",
    "CryptMsgControl/6 ok",
    "CryptMsgControl/10 ok",
    "CryptMsgGetParam/38 ok",
    "CryptMsgControl/19 ok",
    "CryptMsgClose ok",
    "CadesSignHash ok",
    "CadesVerifyHash ok",
    "status 0",
    "CadesFreeVerificationInfo ok",
};

std::string lines(std::vector<std::string> steps) {
    std::string out;
    for (const std::string& step : steps) {
        out += step + "\n";
    }
    return out;
}

TEST_F(MessageHooks, LeakReportCountsMessagesAndCadesObjects) {
    const auto report = home.path() / "leaks.txt";
    const ProgramResult clean = scenario("steps", {"DEVCSP_LEAKS=" + report.string()});
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.output, lines(kSteps));
    EXPECT_EQ(contentOf(report),
              "contexts 0\nkeys 0\nhashes 0\nmessages 0\nstores 0\ncertificates 0\nchains 0\n"
              "buffers 0\nverifications 0\n");

    const ProgramResult leaky = scenario("leaky", {"DEVCSP_LEAKS=" + report.string()});
    EXPECT_EQ(leaky.status, 0) << leaky.output;
    // A message, the verification information with the certificate context it holds, and the
    // signed blob with its data.
    EXPECT_EQ(contentOf(report),
              "contexts 0\nkeys 0\nhashes 0\nmessages 1\nstores 0\ncertificates 1\nchains 0\n"
              "buffers 2\nverifications 1\n");
}

TEST_F(MessageHooks, FaultsReachEveryCall) {
    struct Case {
        std::string faults;
        std::size_t step;  // the faulted call's line in kSteps
        std::string failure;
    };
    const Case cases[] = {
        {"CryptMsgOpenToEncode/2=0x80090020", 0, "CryptMsgOpenToEncode fail 80090020"},
        {"CryptMsgUpdate@2=0x8009310B", 5, "CryptMsgUpdate fail 8009310b"},
        {"CryptMsgGetParam/38=0x80092004", 9, "CryptMsgGetParam/38 fail 80092004"},
        {"CryptMsgControl/19=0x80090006", 10, "CryptMsgControl/19 fail 80090006"},
        {"CryptMsgControl/6=0x8009000D", 7, "CryptMsgControl/6 fail 8009000d"},
        {"CryptMsgControl/10=0x80090020", 8, "CryptMsgControl/10 fail 80090020"},
        {"CryptMsgOpenToDecode=0x80090020", 4, "CryptMsgOpenToDecode fail 80090020"},
        {"CryptMsgClose@2=0x57", 11, "CryptMsgClose fail 57"},
        {"CadesSignHash=0x80090008", 12, "CadesSignHash fail 80090008"},
        {"CadesVerifyHash=0x80090006", 13, "CadesVerifyHash fail 80090006"},
        {"CadesFreeVerificationInfo=0x57", 15, "CadesFreeVerificationInfo fail 57"},
    };
    for (const Case& c : cases) {
        const ProgramResult result = scenario("steps", {"DEVCSP_FAULTS=" + c.faults});
        EXPECT_EQ(result.status, 0) << c.faults;
        // The faulted call fails with the code chosen and every call before it succeeds; what
        // the failure leads to afterwards is the calling rules' business.
        std::vector<std::string> expected(kSteps.begin(), kSteps.begin() + c.step);
        expected.push_back(c.failure);
        EXPECT_EQ(result.output.substr(0, lines(expected).size()), lines(expected)) << c.faults;
    }
}

}  // namespace
