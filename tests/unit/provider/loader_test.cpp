// The loader against real libraries: each test fills its own provider directory with
// symbolic links to the development provider and to two test-only libraries, and points a
// fresh table at it. Libraries are never closed, so the handle of a file already loaded is
// found again with RTLD_NOLOAD and tells which file a table took.
#include "provider/crypto_pro_api.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace zolvane {
namespace {

namespace fs = std::filesystem;

// The real files a link can lead to. The name of the link is chosen apart from it, so a test can
// put one library under several provider names, such as stubInfo as libssp.so or as
// libcapi20.so.4.
enum class Library { devcsp, stubInfo, stubCades };

const char* pathOf(Library library) {
    switch (library) {
        case Library::devcsp:
            return DEVCSP_CAPI20_PATH;
        case Library::stubInfo:
            return STUB_INFO_PATH;
        case Library::stubCades:
            return STUB_CADES_PATH;
    }
    // Reached only by a value that is none of the enumerators. With no default label above, a
    // compiler that checks switches can point out an enumerator added without a path.
    return nullptr;
}

// The handle the dynamic loader has for this file; null when it is not loaded.
void* loadedHandle(Library library) { return ::dlopen(pathOf(library), RTLD_NOW | RTLD_NOLOAD); }

// Opens the library itself, so it works whether or not a table has loaded the file. The dynamic
// loader keeps one copy of a file, so the address can be compared with the one a table holds. Null
// means that the library did not open or has no such name.
void* symbolOf(Library library, const char* name) {
    void* handle = ::dlopen(pathOf(library), RTLD_NOW | RTLD_LOCAL);
    return handle != nullptr ? ::dlsym(handle, name) : nullptr;
}

// GoogleTest builds a new fixture for each test, so the table is made while its directory is still
// empty. The tests that install files therefore rely on the checks, not the constructor, looking
// into the directory.
class Loader : public ::testing::Test {
protected:
    // A name already taken makes create_symlink throw, which fails the test.
    void install(const char* fileName, Library library) {
        fs::create_symlink(pathOf(library), dir.path() / fileName);
    }

    // The order of these three members matters: the string is made from the directory and the
    // table from the string. Being a member, the string also outlives the table that was given its
    // characters.
    test::TempDir dir;
    const std::string directory = dir.path().string();
    CryptoProApi api{directory.c_str()};
};

TEST_F(Loader, NothingInstalledFindsNothingEvenWithTheLibraryLoadedFromElsewhere) {
    // Loaded from its build directory: a loader that tried bare names would find it by name.
    ASSERT_NE(::dlopen(DEVCSP_CAPI20_PATH, RTLD_NOW | RTLD_LOCAL), nullptr) << ::dlerror();
    EXPECT_FALSE(api.infoAvailable());
    EXPECT_FALSE(api.cspAvailable());
    EXPECT_FALSE(api.cadesAvailable());
    // Asked after the checks, because library() reports what they have loaded and opens nothing
    // itself.
    for (const auto library :
         {ProviderLibrary::libssp, ProviderLibrary::libcapi10, ProviderLibrary::libcapi20,
          ProviderLibrary::librdrsup, ProviderLibrary::libcades}) {
        EXPECT_EQ(api.library(library), nullptr);
    }
    EXPECT_EQ(api.CryptAcquireContextA.load(), nullptr);
    EXPECT_EQ(api.CadesSignHash.load(), nullptr);
}

struct Installation {
    const char* name;
    // Link name and the library it leads to; all are in place before the first check.
    std::vector<std::pair<const char*, Library>> files;
    bool info;
    bool csp;
    // The library the table should hold as libcapi20, when it should hold one.
    std::optional<Library> capi20;
};

// Takes WithParamInterface rather than TestWithParam, which would bring in ::testing::Test a
// second time beside the one from Loader.
class Installations : public Loader, public ::testing::WithParamInterface<Installation> {};

TEST_P(Installations, AreFoundByTheirFileNames) {
    for (const auto& [fileName, library] : GetParam().files) install(fileName, library);
    EXPECT_EQ(api.infoAvailable(), GetParam().info);
    EXPECT_EQ(api.cspAvailable(), GetParam().csp);
    void* capi20 = api.library(ProviderLibrary::libcapi20);
    if (GetParam().capi20) {
        // Opening a file through a link gives the same handle as opening it by its own path, so
        // equal handles tell which target was loaded.
        EXPECT_EQ(capi20, loadedHandle(*GetParam().capi20));
        // loadedHandle is null for a file that is not loaded; without this line two nulls would
        // pass as a match.
        EXPECT_NE(capi20, nullptr);
    } else {
        EXPECT_EQ(capi20, nullptr);
    }
}

// In BothVersionedNotTriedOnceUnversionedLoads the unversioned link leads to stubInfo, which
// loads, so devcsp under libcapi20.so.4 is passed over: info is true, csp false. In the last row
// csp is true although libcapi20 stays null, since the entry points may come from another library
// of the set.
INSTANTIATE_TEST_SUITE_P(
    Files, Installations,
    ::testing::Values(
        Installation{
            "Unversioned", {{"libcapi20.so", Library::devcsp}}, true, true, Library::devcsp},
        Installation{
            "VersionedOnly", {{"libcapi20.so.4", Library::devcsp}}, true, true, Library::devcsp},
        Installation{"BothUnversionedWins",
                     {{"libcapi20.so", Library::devcsp}, {"libcapi20.so.4", Library::stubInfo}},
                     true,
                     true,
                     Library::devcsp},
        Installation{"BothVersionedNotTriedOnceUnversionedLoads",
                     {{"libcapi20.so", Library::stubInfo}, {"libcapi20.so.4", Library::devcsp}},
                     true,
                     false,
                     Library::stubInfo},
        Installation{"OtherVersionIgnored",
                     {{"libcapi20.so.5", Library::devcsp}},
                     false,
                     false,
                     std::nullopt},
        Installation{
            "OnlyWhatInfoNeeds", {{"libssp.so", Library::stubInfo}}, true, false, std::nullopt},
        Installation{"CspInAnotherLibraryOfTheSet",
                     {{"librdrsup.so.4", Library::devcsp}},
                     true,
                     true,
                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Loader, CspWithoutCadesLibrary) {
    install("libcapi20.so", Library::devcsp);
    EXPECT_TRUE(api.cspAvailable());
    // A failed CAdES check must leave the CSP usable, and its entry points stay null rather than
    // half filled.
    EXPECT_FALSE(api.cadesAvailable());
    EXPECT_EQ(api.library(ProviderLibrary::libcades), nullptr);
    EXPECT_EQ(api.CadesSignHash.load(), nullptr);
    EXPECT_EQ(api.CadesVerifyHash.load(), nullptr);
    EXPECT_EQ(api.CadesFreeVerificationInfo.load(), nullptr);
    EXPECT_FALSE(api.enhanceAvailable());
    EXPECT_FALSE(api.signMessageAvailable());
}

class CadesFileNames : public Loader, public ::testing::WithParamInterface<const char*> {};

TEST_P(CadesFileNames, CadesIsFoundBesideTheCsp) {
    install("libcapi20.so", Library::devcsp);
    install(GetParam(), Library::stubCades);
    EXPECT_TRUE(api.cspAvailable());
    EXPECT_TRUE(api.cadesAvailable());
    // Both file names fill the same place in the table.
    EXPECT_EQ(api.library(ProviderLibrary::libcades), loadedHandle(Library::stubCades));
    EXPECT_EQ(reinterpret_cast<void*>(api.CadesSignHash.load()),
              symbolOf(Library::stubCades, "CadesSignHash"));
}

INSTANTIATE_TEST_SUITE_P(Files, CadesFileNames, ::testing::Values("libcades.so", "libcades.so.2"),
                         [](const auto& info) {
                             // A test name cannot hold the dots of a file name, so the position
                             // serves: 0 is libcades.so, 1 is libcades.so.2. A third file name
                             // would need its own label here, as GoogleTest refuses duplicates.
                             return info.index == 0 ? "Unversioned" : "Versioned";
                         });

TEST_F(Loader, CadesCheckDoesNotDependOnTheCsp) {
    install("libcades.so", Library::stubCades);
    EXPECT_FALSE(api.cspAvailable());
    EXPECT_TRUE(api.cadesAvailable());
}

// A CAdES library of a release without CadesMsgEnhanceSignature and CadesSignMessage still
// signs hashes and verifies; only raising a signature's form and signing a whole content in a
// long-term form are missing.
TEST_F(Loader, CadesWithoutEnhanceIsCadesStill) {
    install("libcapi20.so", Library::devcsp);
    install("libcades.so", Library::stubCades);
    EXPECT_TRUE(api.cadesAvailable());
    EXPECT_FALSE(api.enhanceAvailable());
    EXPECT_EQ(api.CadesMsgEnhanceSignature.load(), nullptr);
    EXPECT_FALSE(api.signMessageAvailable());
    EXPECT_EQ(api.CadesSignMessage.load(), nullptr);
    // Asked again because the two failed checks in between must not turn the library's own answer
    // to false.
    EXPECT_TRUE(api.cadesAvailable());
}

TEST_F(Loader, CspChecksDoNotOpenTheCadesLibrary) {
    install("libcapi20.so", Library::devcsp);
    install("libcades.so", Library::stubCades);
    EXPECT_TRUE(api.infoAvailable());
    EXPECT_TRUE(api.cspAvailable());
    // The file is installed, so null here shows that neither check opened it.
    EXPECT_EQ(api.library(ProviderLibrary::libcades), nullptr);
}

struct SharedName {
    const char* name;
    // The name stubInfo is installed under, beside devcsp as libcapi20.so; it decides whether the
    // stub comes before or after the provider.
    const char* stubFile;
    Library expectedOwner;
};

class EntryPointInTwoLibraries : public Loader, public ::testing::WithParamInterface<SharedName> {};

TEST_P(EntryPointInTwoLibraries, IsTakenFromTheFirstInTableOrder) {
    install("libcapi20.so", Library::devcsp);
    install(GetParam().stubFile, Library::stubInfo);
    ASSERT_TRUE(api.cspAvailable());
    const char* shared = "CertFreeCertificateChainEngine";
    // If both libraries gave the same address, the comparison below could not tell the owner.
    ASSERT_NE(symbolOf(Library::devcsp, shared), symbolOf(Library::stubInfo, shared));
    EXPECT_EQ(reinterpret_cast<void*>(api.CertFreeCertificateChainEngine.load()),
              symbolOf(GetParam().expectedOwner, shared));
    // A name only the provider has still comes from it.
    EXPECT_EQ(reinterpret_cast<void*>(api.CryptSetProvParam.load()),
              symbolOf(Library::devcsp, "CryptSetProvParam"));
}

// The stub wins as libssp or libcapi10, which come before libcapi20, and loses as librdrsup, which
// comes after it.
INSTANTIATE_TEST_SUITE_P(
    Order, EntryPointInTwoLibraries,
    ::testing::Values(SharedName{"EarlierLibssp", "libssp.so", Library::stubInfo},
                      SharedName{"EarlierLibcapi10", "libcapi10.so", Library::stubInfo},
                      SharedName{"LaterLibrdrsup", "librdrsup.so", Library::devcsp}),
    [](const auto& info) { return std::string(info.param.name); });

// A check that fails is not remembered as final: the same table looks again each time until the
// library is there.
TEST_F(Loader, ProviderInstalledAfterACheckIsFoundAtTheNext) {
    EXPECT_FALSE(api.infoAvailable());
    EXPECT_FALSE(api.cspAvailable());
    EXPECT_FALSE(api.cadesAvailable());
    install("libcapi20.so", Library::devcsp);
    EXPECT_TRUE(api.infoAvailable());
    EXPECT_TRUE(api.cspAvailable());
    EXPECT_FALSE(api.cadesAvailable());
    install("libcades.so.2", Library::stubCades);
    EXPECT_TRUE(api.cadesAvailable());
}

TEST_F(Loader, WhatIsLoadedStaysLoadedWhenTheFileGoes) {
    install("libcapi20.so", Library::devcsp);
    ASSERT_TRUE(api.cspAvailable());
    void* handle = api.library(ProviderLibrary::libcapi20);
    const auto acquire = api.CryptAcquireContextA.load();
    // Removes only the link, not the library it leads to. The later checks must answer from what
    // the table already holds, with the handle and the entry point unchanged.
    fs::remove(dir.path() / "libcapi20.so");
    EXPECT_TRUE(api.cspAvailable());
    EXPECT_EQ(api.library(ProviderLibrary::libcapi20), handle);
    EXPECT_EQ(api.CryptAcquireContextA.load(), acquire);
}

}  // namespace
}  // namespace zolvane
