// The test hooks, observed from a process of their own: DEVCSP_LEAKS reports what was left
// alive at exit, by kind; DEVCSP_FAULTS fails exactly the calls it selects, or gives them the
// odd answers it names.
#include "devcsp_test.h"

namespace {

// Runs a separate scenario program against a prepared store and judges the hooks from its exit
// status and printed text, or from the report file it leaves. SetUp makes one CA and the
// containers that the scenarios enumerate and acquire; scenario() starts the program with the
// variables a test chooses, and leakReportOf() adds the report path and reads the file once the
// process has ended. Because hooks are set through the environment of a new process, one test's
// faults or counts don't reach the next.
class Hooks : public DevcspTest {
protected:
    void SetUp() override {
        make({"ca", "create", "Root"});
        make({"container", "create", "a", "--cert-from", "Root", "--my"});
        // Enumeration needs more than one container, so that a fault on a later call leaves some
        // names printed before it.
        make({"container", "create", "b", "--no-cert"});
        make({"container", "create", "c", "--no-cert"});
    }

    ProgramResult scenario(const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
        std::vector<std::string> argv = {DEVCSP_SCENARIO};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, env);
    }

    std::string leakReportOf(const std::string& kind) {
        const auto report = home.path() / "leaks.txt";
        const ProgramResult result = scenario({kind, "a"}, {"DEVCSP_LEAKS=" + report.string()});
        EXPECT_EQ(result.status, 0) << result.output;
        // The final "done" shows that the scenario ran to its end, so the counts describe a whole
        // run and not one cut short.
        EXPECT_EQ(result.output, "done\n");
        return contentOf(report);
    }
};

TEST_F(Hooks, LeakReportOfACleanRunIsAllZeros) {
    EXPECT_EQ(leakReportOf("balanced"),
              "contexts 0\nkeys 0\nhashes 0\nmessages 0\nstores 0\ncertificates 0\nchains 0\n"
              "buffers 0\nverifications 0\n");
}

TEST_F(Hooks, LeakReportCountsWhatWasLeftAlive) {
    EXPECT_EQ(leakReportOf("leaky"),
              "contexts 1\nkeys 1\nhashes 1\nmessages 0\nstores 1\ncertificates 2\nchains 0\n"
              "buffers 1\nverifications 0\n");
}

TEST_F(Hooks, NoReportWithoutTheVariable) {
    const ProgramResult result = scenario({"leaky", "a"}, {});
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(std::filesystem::exists(home.path() / "leaks.txt"));
}

TEST_F(Hooks, FaultsSelectTheCallsTheyName) {
    struct Case {
        std::string faults;
        std::vector<std::string> args;
        std::string output;
    };
    const std::string names = "\\\\.\\HDIMAGE\\a\n\\\\.\\HDIMAGE\\b\n\\\\.\\HDIMAGE\\c\n";
    // Codes are printed in hex, so a fault of 87 appears as 57, and 103 is the ordinary end of the
    // enumeration. Listing three containers takes four calls: a fault on the third leaves two
    // names, while one on the ninth is never reached. With "after:" the real call runs first, so a
    // failed acquire still yields a handle, and a failure on the second enumeration call hides b.
    const Case cases[] = {
        {"", {"enumerate"}, names + "end 103\n"},
        {"CryptGetProvParam/2@3=0x80090020",
         {"enumerate"},
         "\\\\.\\HDIMAGE\\a\n\\\\.\\HDIMAGE\\b\nend 80090020\n"},
        {"CryptGetProvParam/2@1=87", {"enumerate"}, "end 57\n"},
        {"CryptGetProvParam/5=0x80090020", {"enumerate"}, names + "end 103\n"},
        {"CryptGetProvParam@9=0x80090020", {"enumerate"}, names + "end 103\n"},
        {"CryptAcquireContextA=0x80090016",
         {"acquire", "a", "2"},
         "fail 80090016\nfail 80090016\n"},
        {"CryptAcquireContextA@2=0x8010006B", {"acquire", "a", "3"}, "ok\nfail 8010006b\nok\n"},
        {"CryptReleaseContext=1,CryptAcquireContextA@3=0x57",
         {"acquire", "a", "3"},
         "ok\nok\nfail 57\n"},
        {"CryptHashData=0x80090020", {"enumerate"}, names + "end 103\n"},
        {"CryptAcquireContextA@2=empty", {"acquire", "a", "3"}, "ok\nok without handle\nok\n"},
        {"CryptAcquireContextA@1=after:0x80090020",
         {"acquire", "a", "2"},
         "fail 80090020 with handle\nok\n"},
        {"CryptAcquireContextA=after:0x80090016", {"acquire", "nobody", "1"}, "fail 80090016\n"},
        {"CryptGetProvParam/2@2=after:0x80090020",
         {"enumerate"},
         "\\\\.\\HDIMAGE\\a\nend 80090020\n"},
    };
    for (const Case& c : cases) {
        const ProgramResult result = scenario(c.args, {"DEVCSP_FAULTS=" + c.faults});
        // An injected failure is an answer the scenario prints, so the process itself must still
        // exit with 0.
        EXPECT_EQ(result.status, 0) << c.faults;
        EXPECT_EQ(result.output, c.output) << c.faults;
    }
}

TEST_F(Hooks, MalformedFaultsStopTheProcess) {
    for (const std::string faults :
         {"CryptGetProvParam", "CryptGetProvParam=zero", "CryptGetProvParam@0=1",
          "CryptGetProvParm=1", "CryptGetProvParam/x=1",
          "CryptGetProvParam=after:", "CryptGetProvParam=after:zero", "CryptGetProvParam=Empty"}) {
        const ProgramResult result = scenario({"enumerate"}, {"DEVCSP_FAULTS=" + faults});
        EXPECT_NE(result.status, 0) << faults;
        // Empty output means the process stopped before printing a single name, rather than
        // running with the faulty entry ignored.
        EXPECT_EQ(result.output, "") << faults;
    }
}

// Nothing to leave empty, or no work to fail after: the entry point cannot give the answer.
TEST_F(Hooks, AnswersAnEntryPointCannotGiveStopTheProcess) {
    for (const std::string faults :
         {"CryptReleaseContext=empty", "CertOpenSystemStoreA=after:0x80090020",
          "CertOpenSystemStoreA=empty"}) {
        const ProgramResult result = scenario({"balanced", "a"}, {"DEVCSP_FAULTS=" + faults});
        EXPECT_NE(result.status, 0) << faults;
        EXPECT_EQ(result.output, "") << faults;
    }
}

}  // namespace
