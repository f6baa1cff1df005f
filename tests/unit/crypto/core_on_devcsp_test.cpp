// The crypto service core in this process on the development provider: error texts, opening
// containers with PINs, the wrappers and the scoped owners. Each test has its own devcsp home
// filled by the admin tool; a scenario whose releases matter runs in a child process with
// devcsp's leak report on.
#include <botan/hash.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "encoding/base64.h"
#include "provider/crypto_pro_api.h"
#include "support/devcsp_home.h"
#include "support/temp_dir.h"

namespace zolvane {
namespace {

namespace fs = std::filesystem;
using test::mustRunDevcsp;

// glibc's converter, independent of the host's own tables.
std::string utf8FromCp1251(const std::string& text) {
    // iconv_open reports failure as -1 and not as null, which is why the check below compares
    // against that value.
    const std::unique_ptr<void, int (*)(iconv_t)> cd(iconv_open("UTF-8", "CP1251"), &iconv_close);
    std::string in = text;
    // A CP1251 character needs at most three bytes in UTF-8, so four per input byte cannot run
    // out.
    std::string out(text.size() * 4, '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    std::size_t inLeft = in.size();
    std::size_t outLeft = out.size();
    if (cd.get() == reinterpret_cast<void*>(-1) ||
        iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
        return "<iconv failed>";
    }
    // iconv lowers outLeft by what it wrote. Two Cyrillic letters get 8 bytes of room and leave 4,
    // so 4 are kept.
    out.resize(out.size() - outLeft);
    return out;
}

// The provider's own bytes for a code, as FormatMessageA hands them out.
std::optional<std::string> providerText(DWORD code) {
    CryptoProApi& api = cryptoApi();
    char* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer
    // that the call fills in, hence the cast. The pointer starts as null, so a code without a text
    // is recognised by it staying null.
    api.FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
                       0, reinterpret_cast<char*>(&text), 0, nullptr);
    if (text == nullptr) return std::nullopt;
    // The allocated text goes back through LocalFree, so it has to be copied before that.
    std::string copy(text);
    api.LocalFree(text);
    return copy;
}

// Gives each test a provider home of its own in a temporary directory. DEVCSP_HOME is not put back
// afterwards; the next SetUp overwrites it. The same directory receives the leak report of child
// processes.
class CoreOnDevcsp : public ::testing::Test {
protected:
    // The home must exist and be named in the environment before the provider is used. A failed
    // assertion here keeps the test body from running.
    void SetUp() override {
        fs::create_directories(test::devcspHome(dir.path()));
        ::setenv("DEVCSP_HOME", test::devcspHome(dir.path()).c_str(), 1);
        ASSERT_TRUE(cryptoApi().cspAvailable());
    }

    // Puts the subcommand in front of the caller's arguments: {"alpha", "--pin", "1234"} runs as
    // container create alpha --pin 1234.
    void createContainer(std::vector<std::string> args) {
        args.insert(args.begin(), {"container", "create"});
        mustRunDevcsp(dir.path(), args);
    }

    // The admin tool prints the certificate as base64. Decoding it gives the reference bytes that
    // results from the core are compared with.
    std::string certificateDer(const std::string& name) {
        return base64_decode(mustRunDevcsp(dir.path(), {"cert", name}));
    }

    // Runs `scenario` in a child process and checks that it succeeded there and that devcsp
    // counted every object it handed out as given back when the child exited.
    ::testing::AssertionResult releasesEverything(const std::function<bool()>& scenario) {
        // The child starts with a copy of this process, including provider objects the test still
        // holds. Tests therefore release their own before calling this, or open everything inside
        // the scenario.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("DEVCSP_LEAKS", (dir.path() / "leaks.txt").c_str(), 1);
            // The scenario's local owners are destroyed when it returns, before the exit.
            // std::exit then runs the exit handlers, which _exit would skip, but does not unwind
            // the test's own stack frames.
            std::exit(scenario() ? 0 : 3);
        }
        int status = 0;
        // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first; a
        // child killed by a signal counts as failed. The leak report is consulted only after
        // success, because a scenario that stopped early could have released everything and still
        // proved nothing.
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            return ::testing::AssertionFailure() << "the scenario failed in the child";
        }
        return test::providerObjectsAllReleased(dir.path());
    }

    test::TempDir dir;
};

// ---- error texts -----------------------------------------------------------------------

TEST_F(CoreOnDevcsp, ProviderErrorTextsArriveInUtf8) {
    for (const DWORD code :
         {NTE_BAD_KEYSET, SCARD_W_WRONG_CHV, NTE_BAD_SIGNATURE, ERROR_NO_MORE_ITEMS}) {
        const auto raw = providerText(code);
        ASSERT_TRUE(raw) << std::hex << code;
        // Russian text, so a missing conversion cannot pass for a correct one.
        ASSERT_NE(utf8FromCp1251(*raw), *raw) << std::hex << code;
        EXPECT_EQ(GetLastErrorMessage(code), utf8FromCp1251(*raw)) << std::hex << code;
    }
}

TEST_F(CoreOnDevcsp, CodeWithoutTextGivesError) {
    // Makes sure the provider has no text for this code, so that "Error" below can only be the
    // fallback.
    ASSERT_FALSE(providerText(0x2345ABCD));
    EXPECT_EQ(GetLastErrorMessage(0x2345ABCD), "Error");
    EXPECT_EQ(GetLastErrorMessage(0), "Error");
}

TEST_F(CoreOnDevcsp, ErrorTextsAreGivenBack) {
    // Takes both paths, a code with a text to give back and one without.
    EXPECT_TRUE(releasesEverything([] {
        return GetLastErrorMessage(NTE_BAD_KEYSET) != "Error" &&
               GetLastErrorMessage(0x2345ABCD) == "Error";
    }));
}

// ---- opening containers ----------------------------------------------------------------

struct Opening {
    const char* name;
    // Arguments for creating the container. The name and PIN used for opening are kept apart from
    // them, so a case can ask for a container that was not created or offer another PIN.
    std::vector<std::string> create;
    std::string container;
    std::string pin;
    const char* error;  // empty: opened
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from CoreOnDevcsp.
class ContainerOpening : public CoreOnDevcsp, public ::testing::WithParamInterface<Opening> {};

TEST_P(ContainerOpening, GivesAnOpenContextOrTheErrorCode) {
    createContainer(GetParam().create);
    const bool shouldOpen = *GetParam().error == '\0';
    ContainerInitResult result = Crypto::InitializeContainer(GetParam().container, GetParam().pin);
    // After the move this local is the only owner, so the Release further down closes the context.
    HProvGuard context = std::move(result.context);
    EXPECT_EQ(static_cast<bool>(context), shouldOpen);
    EXPECT_EQ(result.errorCode ? errorText(*result.errorCode) : "", GetParam().error);
    if (shouldOpen) {
        // The PIN was set: the exchange key and its certificate are usable.
        HKeyGuard key;
        ASSERT_TRUE(Crypto::GetContainerKey(context.get(), key.put()));
        ProviderBuffer der;
        DWORD length = 0;
        EXPECT_TRUE(Crypto::GetCertificateFromKey(key.get(), der, length));
    }
    // Without this the forked child would inherit an open context that nothing in it releases, and
    // the leak check would fail for a reason outside the scenario.
    context.Release();
    // Opens the container again inside the child. For the refused cases this also checks that a
    // failed opening gives back whatever it acquired on the way.
    EXPECT_TRUE(releasesEverything([] {
        const ContainerInitResult again =
            Crypto::InitializeContainer(GetParam().container, GetParam().pin);
        return again.opened() == (*GetParam().error == '\0');
    }));
}

// A wrong or missing PIN on an existing container is told apart from a container that cannot be
// found: "beta" fails with ERR_INIT_CONTAINER although its PIN would fit "alpha". The Cyrillic
// cases need name and PIN to reach the provider in the encoding it stored them in, and letter case
// in a PIN counts.
INSTANTIATE_TEST_SUITE_P(
    Containers, ContainerOpening,
    ::testing::Values(
        Opening{"RightPin", {"alpha", "--pin", "1234"}, "alpha", "1234", ""},
        Opening{"WrongPin", {"alpha", "--pin", "1234"}, "alpha", "4321", "ERR_INVALID_PIN"},
        Opening{"MissingPin", {"alpha", "--pin", "1234"}, "alpha", "", "ERR_INVALID_PIN"},
        Opening{"NoPinNeeded", {"open"}, "open", "", ""},
        Opening{"CyrillicNameAndPin", {"Сейф", "--pin", "пароль"}, "Сейф", "пароль", ""},
        Opening{"CyrillicPinInOtherCase",
                {"Сейф", "--pin", "пароль"},
                "Сейф",
                "ПАРОЛЬ",
                "ERR_INVALID_PIN"},
        Opening{
            "FullyQualifiedName", {"alpha", "--pin", "1234"}, "\\\\.\\HDIMAGE\\alpha", "1234", ""},
        Opening{
            "UnknownContainer", {"alpha", "--pin", "1234"}, "beta", "1234", "ERR_INIT_CONTAINER"},
        Opening{"EmptyName", {"alpha"}, "", "", "ERR_INIT_CONTAINER"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- wrappers --------------------------------------------------------------------------

TEST_F(CoreOnDevcsp, CertificateOfAKeyIsItsDerBytes) {
    createContainer({"signer"});
    // This container has a key but no certificate, so fetching the key succeeds and only the
    // certificate lookup fails.
    createContainer({"bare", "--no-cert"});
    const std::string expected = certificateDer("signer");
    ASSERT_FALSE(expected.empty());
    for (const char* name : {"signer", "bare"}) {
        const ContainerInitResult opened = Crypto::InitializeContainer(name, "");
        ASSERT_TRUE(opened.opened()) << name;
        const HProvGuard& context = opened.context;
        HKeyGuard key;
        ASSERT_TRUE(Crypto::GetContainerKey(context.get(), key.put())) << name;
        // The buffer and the length start with leftovers. Success has to replace them and failure
        // has to clear them, so a caller cannot mistake old values for a result.
        ProviderBuffer der(static_cast<BYTE*>(std::malloc(1)));
        DWORD length = 7;
        const bool found = Crypto::GetCertificateFromKey(key.get(), der, length);
        if (std::string(name) == "signer") {
            ASSERT_TRUE(found);
            // DER may hold zero bytes, so the string is built with the length and not up to a
            // terminator.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(der.get()), length), expected);
        } else {
            EXPECT_FALSE(found);
            EXPECT_EQ(der, nullptr);
            EXPECT_EQ(length, 0u);
        }
    }
}

TEST_F(CoreOnDevcsp, CertificateContextFromBase64) {
    createContainer({"signer"});
    const std::string der = certificateDer("signer");
    const CertContextGuard context(Crypto::CreateCertificateContextFromBase64(
        base64_encode(reinterpret_cast<const unsigned char*>(der.data()), der.size())));
    ASSERT_TRUE(context);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(context.get()->pbCertEncoded),
                          context.get()->cbCertEncoded),
              der);
    // "AAAA" is valid base64 for three zero bytes, so it gets past decoding and must be refused as
    // a certificate.
    for (const char* text : {"", "AAAA", "not base64 at all"}) {
        const CertContextGuard refused(Crypto::CreateCertificateContextFromBase64(text));
        EXPECT_FALSE(refused) << text;
    }
}

TEST_F(CoreOnDevcsp, HashOfDataWithZeroBytesMatchesBotan) {
    // The count of 13 keeps both zero bytes: 5 letters, a zero, 6 letters, a zero. Without it the
    // string would end after "first".
    const std::string data("first\0second\0", 13);
    HProvGuard context;
    ASSERT_TRUE(Crypto::AcquireVerificationContext(context));
    HHashGuard hash;
    ASSERT_TRUE(cryptoApi().CryptCreateHash(context.get(), CALG_GR3411_2012_256, 0, 0, hash.put()));
    // Feeding the data in two parts must give the hash of the whole. The second part, from "t" on,
    // contains both zeros, so a length taken by strlen would change the result.
    ASSERT_TRUE(Crypto::HashData(hash.get(), data.substr(0, 4)));
    ASSERT_TRUE(Crypto::HashData(hash.get(), data.substr(4)));
    ProviderBuffer value;
    DWORD length = 0;
    ASSERT_TRUE(Crypto::GetHashValue(hash.get(), value, length));

    // Streebog-256 is Botan's name for the 256-bit GOST R 34.11-2012 hash, which makes it an
    // independent reference for the provider's value.
    const auto reference = Botan::HashFunction::create_or_throw("Streebog-256");
    const auto digest = reference->process(data);
    const std::vector<std::uint8_t> expected(digest.begin(), digest.end());
    EXPECT_EQ(std::vector<std::uint8_t>(value.get(), value.get() + length), expected);
}

TEST_F(CoreOnDevcsp, FailedHashValueLeavesNoBuffer) {
    ProviderBuffer value(static_cast<BYTE*>(std::malloc(1)));
    DWORD length = 5;
    // A hash handle of 0 makes the call fail, and the old buffer and length must not survive that.
    EXPECT_FALSE(Crypto::GetHashValue(0, value, length));
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(length, 0u);
}

// ---- scoped owners ---------------------------------------------------------------------

// A provider handle that is still valid can be asked for a parameter; a released one cannot.
bool contextIsLive(HCRYPTPROV handle) {
    DWORD version = 0;
    DWORD length = sizeof version;
    return cryptoApi().CryptGetProvParam(handle, PP_VERSION, reinterpret_cast<BYTE*>(&version),
                                         &length, 0) != 0;
}

// Covers both ways of releasing, the end of a scope and an explicit Release. The raw handle is
// copied out beforehand, since the owner no longer has it afterwards and contextIsLive needs it.
TEST_F(CoreOnDevcsp, OwnersReleaseWhenEmptiedOrDestroyed) {
    HCRYPTPROV first = 0;
    {
        HProvGuard context;
        ASSERT_TRUE(Crypto::AcquireVerificationContext(context));
        first = context.get();
        ASSERT_TRUE(contextIsLive(first));
    }
    EXPECT_FALSE(contextIsLive(first));

    HProvGuard context;
    ASSERT_TRUE(Crypto::AcquireVerificationContext(context));
    const HCRYPTPROV second = context.get();
    context.Release();
    EXPECT_EQ(context.get(), 0u);
    EXPECT_FALSE(contextIsLive(second));
    // The owner is already empty, so this second call has no handle to give back.
    context.Release();
}

// If the second acquisition simply overwrote the handle, the first context would have no owner
// left and would show up in the child's leak report.
TEST_F(CoreOnDevcsp, AcquiringIntoAFullOwnerGivesTheOldObjectBack) {
    EXPECT_TRUE(releasesEverything([] {
        HProvGuard context;
        return Crypto::AcquireVerificationContext(context) &&
               Crypto::AcquireVerificationContext(context);
    }));
}

// Moving hands the object over: the source no longer releases it, and the owner it lands in
// first releases whatever it held.
TEST_F(CoreOnDevcsp, MovedOwnerKeepsItsObjectUsableAndReleasesItOnce) {
    EXPECT_TRUE(releasesEverything([] {
        HProvGuard target;
        if (!Crypto::AcquireVerificationContext(target)) return false;
        {
            HProvGuard source;
            if (!Crypto::AcquireVerificationContext(source)) return false;
            HProvGuard moved(std::move(source));
            // The target held the first context, which this assignment has to release before
            // taking over the second one from moved.
            target = std::move(moved);
            HProvGuard& same = target;
            // A self-move through an alias. An assignment that released the target's handle before
            // reading the source would lose the context here.
            target = std::move(same);
            if (source || moved || !target) return false;
        }
        // Had an owner that gave the context up released it, no hash could be made on it now.
        HHashGuard hash;
        return cryptoApi().CryptCreateHash(target.get(), CALG_GR3411_2012_256, 0, 0, hash.put()) !=
               0;
    }));
}

TEST_F(CoreOnDevcsp, EveryOwnerGivesItsObjectBack) {
    createContainer({"signer"});
    const std::string der = certificateDer("signer");
    EXPECT_TRUE(releasesEverything([&] {
        CryptoProApi& api = cryptoApi();
        // The container was created before the fork and lives in the home directory, so the child
        // finds it there.
        const ContainerInitResult opened = Crypto::InitializeContainer("signer", "");
        const HProvGuard& context = opened.context;
        HKeyGuard key;
        HHashGuard hash;
        HCertStoreGuard store(api.CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
        CertContextGuard certificate(Crypto::CreateCertificateContext(
            reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
        // The order matters, since the key and the hash need the open context. On return the
        // owners are destroyed in reverse order of declaration, so both are released before the
        // context they were made on.
        return opened.opened() && Crypto::GetContainerKey(context.get(), key.put()) &&
               api.CryptCreateHash(context.get(), CALG_GR3411_2012_256, 0, 0, hash.put()) &&
               store && certificate;
    }));
}

}  // namespace
}  // namespace zolvane
