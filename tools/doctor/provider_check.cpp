/*
 * Examines the provider from the outside in: its directory, its library files, their entry points,
 * its version and finally its key containers. checkProvider drives the steps and stops at once
 * when the directory is absent. Library and entry-point results are read from the process-wide
 * table, while versions and containers come from the JSON replies of Crypto. Containers are listed
 * only when the table reports the CSP part available. The steps share one facts object, each
 * filling in its own keys.
 */
#include "doctor/provider_check.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <array>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "doctor/files.h"
#include "provider/crypto_pro_api.h"

namespace zolvane::doctor {
namespace {

const std::string CHECK = "provider";

struct LibraryRole {
    ProviderLibrary which;
    const char* name;
    // The host needs these two; the other three are tried when present.
    bool required;
};

// The order here is the order of the report. The array's size is fixed by PROVIDER_LIBRARY_COUNT,
// so a missing row still compiles and leaves an entry with a null name; keep one row per library.
constexpr std::array<LibraryRole, PROVIDER_LIBRARY_COUNT> kLibraries{{
    {ProviderLibrary::libssp, "libssp", false},
    {ProviderLibrary::libcapi10, "libcapi10", false},
    {ProviderLibrary::libcapi20, "libcapi20", true},
    {ProviderLibrary::librdrsup, "librdrsup", false},
    {ProviderLibrary::libcades, "libcades", true},
}};

// stat follows symbolic links, so a link to a regular file counts and a dangling link does not.
bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file the loader opens for a library: the first of its two names that exists.
std::string libraryFile(const std::string& dir, ProviderLibrary which) {
    const ProviderLibraryFiles& files = providerLibraryFiles(which);
    for (const char* name : {files.first, files.second}) {
        if (isFile(dir + "/" + name)) return dir + "/" + name;
    }
    // Empty tells checkLibraries that neither name exists as a regular file.
    return {};
}

// Why a library that exists did not load, in the dynamic loader's words.
std::string loadError(const std::string& path) {
    // RTLD_NOW resolves the undefined functions during this call, so a missing one is reported
    // here and not at its first use.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle != nullptr) return "it loads now, but did not when the host's table was filled";
    // Must directly follow the failed dlopen, since dlerror describes the most recent failure and
    // clears it.
    const char* text = ::dlerror();
    return text != nullptr ? text : "the dynamic loader gives no reason";
}

std::vector<std::string> missingCspEntryPoints(const CryptoProApi& api) {
    std::vector<std::string> missing;
// The list macro applies this to each of its entry points. The name serves both as the member of
// `api` to read and, through #, as the text to report, so an entry added to the list is checked
// here without further change.
#define ZOLVANE_MISSING(name) \
    if (api.name.load() == nullptr) missing.emplace_back(#name);
    ZOLVANE_CSP_ENTRY_POINTS(ZOLVANE_MISSING)
#undef ZOLVANE_MISSING
    return missing;
}

std::vector<std::string> missingCadesEntryPoints(const CryptoProApi& api) {
    std::vector<std::string> missing;
#define ZOLVANE_MISSING(name) \
    if (api.name.load() == nullptr) missing.emplace_back(#name);
    ZOLVANE_CADES_ENTRY_POINTS(ZOLVANE_MISSING)
#undef ZOLVANE_MISSING
    return missing;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    // The separator is chosen by whether `out` is still empty, so "a" and "b" give "a, b" and an
    // empty list gives an empty string.
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

void checkLibraries(const Environment& env, const CryptoProApi& api, Report& report,
                    nlohmann::json& facts) {
    nlohmann::json list = nlohmann::json::array();
    for (const LibraryRole& role : kLibraries) {
        const std::string file = libraryFile(env.providerDir, role.which);
        // Taken from the table and not from the file's presence: a file may exist and still have
        // failed to load, which is the last case below.
        const bool loaded = api.library(role.which) != nullptr;
        nlohmann::json entry = {
            {"name", role.name}, {"loaded", loaded}, {"required", role.required}};
        // Null in the JSON report marks a library with no file.
        entry["file"] = file.empty() ? nlohmann::json() : nlohmann::json(file);
        if (file.empty()) {
            if (role.required) {
                report.problem(
                    CHECK, std::string(role.name) + ".so is not in " + env.providerDir,
                    "install the provider's " +
                        std::string(role.which == ProviderLibrary::libcades ? "CAdES library"
                                                                            : "CSP") +
                        " package so that it is there");
            } else {
                report.note(CHECK, std::string(role.name) + ".so is not there (optional)");
            }
        } else if (loaded) {
            report.ok(CHECK, file + " loads");
        } else {
            // Tries the load a second time, only to obtain the reason, because the table gives no
            // more than a null handle.
            const std::string reason = loadError(file);
            entry["error"] = reason;
            // `required` is not consulted here: an optional library that is present but does not
            // load is a problem too, while its absence is only a note.
            report.problem(CHECK, file + " does not load: " + reason,
                           "reinstall the provider; 'ldd " + file + "' names a library it lacks");
        }
        list.push_back(std::move(entry));
    }
    facts["libraries"] = std::move(list);
}

// The version word's high byte is the major version, its low byte the minor one.
std::string versionText(unsigned word) {
    // For example 1292 is 0x050C: the high byte 5 and the low byte 12 give "5.12".
    return std::to_string(word >> 8) + "." + std::to_string(word & 0xFF);
}

void checkVersions(const CryptoProApi& api, Report& report, nlohmann::json& facts) {
    const nlohmann::json info = Crypto().CheckCSP();
    const nlohmann::json& data = info["data"];
    // A missing number is read as 0, which below means that the version is unknown.
    const unsigned version = data.value("prov_version", 0U);
    facts["prov_version"] = version;
    facts["pkzi_build"] = data.value("pkzi_build", 0U);
    facts["skzi_build"] = data.value("skzi_build", 0U);
    // The facts are filled in either way. A zero version is reported only if CryptAcquireContextA
    // was found; without it, no finding is added here.
    if (version != 0) {
        report.ok(CHECK, "provider version " + versionText(version) + " (" +
                             std::to_string(version) + "), PKZI build " +
                             std::to_string(data.value("pkzi_build", 0U)) + ", SKZI build " +
                             std::to_string(data.value("skzi_build", 0U)));
    } else if (api.CryptAcquireContextA.load() != nullptr) {
        report.problem(CHECK, "the provider does not open a context or does not tell its version",
                       "check the provider's installation and licence with its own tools");
    }
}

void checkContainers(Report& report, nlohmann::json& facts) {
    const nlohmann::json reply = Crypto().Containers();
    if (!reply.value("success", false)) {
        // Null separates a listing that failed from one that succeeded with 0 containers.
        facts["containers"] = nullptr;
        report.problem(CHECK, "listing the key containers fails (" + reply.value("error", "") + ")",
                       "check the provider's installation and the key carriers with its own tools");
        return;
    }
    std::size_t withCertificate = 0;
    // contains() gives a bool that is added as 0 or 1, so three containers of which two have
    // "cert" count as 2.
    for (const nlohmann::json& entry : reply["data"]) withCertificate += entry.contains("cert");
    const std::size_t count = reply["data"].size();
    facts["containers"] = count;
    facts["containers_with_certificates"] = withCertificate;
    const std::string text = std::to_string(count) + " key containers, " +
                             std::to_string(withCertificate) + " with a certificate";
    // Also covers an empty listing, which is therefore a note and not a problem.
    if (withCertificate == 0) {
        report.note(CHECK, text + ": signing needs a container whose key has a certificate");
    } else {
        report.ok(CHECK, text);
    }
}

}  // namespace

void checkProvider(const Environment& env, Report& report) {
    nlohmann::json& facts = report.facts(CHECK);
    facts["directory"] = env.providerDir;
    // Returns before cryptoApi() is called, so no table is made for a directory that is not there.
    // The empty array keeps "libraries" an array in the JSON report.
    if (!isDirectory(env.providerDir)) {
        facts["libraries"] = nlohmann::json::array();
        report.problem(
            CHECK, "no provider: " + env.providerDir + " does not exist",
            "install the GOST provider (CSP and CAdES library); the host loads it from " +
                env.providerDir);
        return;
    }
    CryptoProApi& api = cryptoApi();
    // Both answers are taken before checkLibraries, because its loadError may itself load a
    // library into this process with RTLD_GLOBAL.
    const bool csp = api.cspAvailable();
    const bool cades = api.cadesAvailable();
    checkLibraries(env, api, report, facts);

    const std::vector<std::string> missingCsp = missingCspEntryPoints(api);
    const std::vector<std::string> missingCades = missingCadesEntryPoints(api);
    // One flat list, CSP names first and CAdES names appended. Assigning a vector makes a JSON
    // array even when it is empty, so the appending works in that case too.
    facts["missing_entry_points"] = missingCsp;
    for (const std::string& name : missingCades) facts["missing_entry_points"].push_back(name);
    // Without any library loaded, the lines above already say what is missing.
    const bool anyCspLoaded = api.library(ProviderLibrary::libssp) != nullptr ||
                              api.library(ProviderLibrary::libcapi10) != nullptr ||
                              api.library(ProviderLibrary::libcapi20) != nullptr ||
                              api.library(ProviderLibrary::librdrsup) != nullptr;
    // Fires once at least one CSP library is loaded but the set is still incomplete, and names the
    // missing entry points together in one finding.
    if (!csp && anyCspLoaded) {
        report.problem(CHECK,
                       "the provider lacks entry points the host needs: " + joined(missingCsp),
                       "install a complete provider; a library in " + env.providerDir +
                           " is not the provider's or is too old");
    }
    // The handle test keeps an absent or unloadable libcades, already reported by checkLibraries,
    // from being reported again as lacking entry points.
    if (!cades && api.library(ProviderLibrary::libcades) != nullptr) {
        report.problem(CHECK, "the CAdES library lacks entry points: " + joined(missingCades),
                       "reinstall the provider's CAdES library");
    }
    checkVersions(api, report, facts);
    // Depends on the CSP part alone; missing CAdES entry points do not prevent the listing.
    if (csp) checkContainers(report, facts);
}

}  // namespace zolvane::doctor
