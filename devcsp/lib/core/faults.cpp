/*
 * Turns the DEVCSP_FAULTS setting into a list of faults and picks, for each entry-point call, the
 * answer that call must give. The setting is read once, when injectedFault first runs, so changing
 * the variable later has no effect. The parsed list is shared by all threads, and its call
 * counters are what make @n work. A bad item aborts the process during that first call, whichever
 * entry point it names.
 */
#include "devcsp/lib/core/faults.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace devcsp {
namespace {

// Names are matched exactly, so "CryptAcquireContext" without its A is unknown. Keep the array
// size equal to the number of names: too large a size would add empty names, and an item with no
// entry name would then pass the check.
constexpr std::array<std::string_view, 45> kEntryPoints = {
    "CryptAcquireContextA",
    "CryptReleaseContext",
    "CryptGetProvParam",
    "CryptSetProvParam",
    "CryptGetUserKey",
    "CryptGetKeyParam",
    "CryptDestroyKey",
    "CryptExportPublicKeyInfo",
    "CryptImportPublicKeyInfo",
    "CryptAcquireCertificatePrivateKey",
    "CryptCreateHash",
    "CryptHashData",
    "CryptGetHashParam",
    "CryptSetHashParam",
    "CryptDestroyHash",
    "CryptSignHashA",
    "CryptVerifySignatureA",
    "CryptMsgOpenToEncode",
    "CryptMsgOpenToDecode",
    "CryptMsgUpdate",
    "CryptMsgGetParam",
    "CryptMsgControl",
    "CryptMsgClose",
    "CertCreateCertificateContext",
    "CertFreeCertificateContext",
    "CertOpenStore",
    "CertOpenSystemStoreA",
    "CertCloseStore",
    "CertAddCertificateContextToStore",
    "CertFindCertificateInStore",
    "CertGetCertificateChain",
    "CertFreeCertificateChain",
    "CertFreeCertificateChainEngine",
    "CertGetCertificateContextProperty",
    "CertNameToStrA",
    "CryptFindOIDInfo",
    "FileTimeToSystemTime",
    "GetLastError",
    "FormatMessageA",
    "LocalFree",
    "CadesSignHash",
    "CadesVerifyHash",
    "CadesFreeVerificationInfo",
    "CadesSignMessage",
    "CadesMsgEnhanceSignature",
};

// An unset selector or nth matches whatever the call has. `calls` counts the calls that matched
// entry and selector, and changes only under the lock in Faults::select.
struct Fault {
    std::string entry;
    std::optional<DWORD> selector;
    std::optional<unsigned long> nth;
    InjectedFault answer;
    unsigned long calls = 0;
};

constexpr std::string_view kEmptyAnswer = "empty";
constexpr std::string_view kAfterWorkPrefix = "after:";

// Aborts rather than throws, because injectedFault would catch an exception and report it as
// NTE_NO_MEMORY. The views are slices without a terminating null, hence the explicit lengths.
[[noreturn]] void rejectItem(std::string_view item, std::string_view why) {
    std::fprintf(stderr, "devcsp: DEVCSP_FAULTS item \"%.*s\": %.*s\n",
                 static_cast<int>(item.size()), item.data(), static_cast<int>(why.size()),
                 why.data());
    std::abort();
}

// Reads "31" and "0x1F" both as 31; a leading zero does not mean octal, so "010" is 10. A bare
// "0x" stays decimal and is refused at the x.
std::optional<unsigned long> parseNumber(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Comparing `end` refuses trailing characters, as in "5x". The upper bound matters where
    // unsigned long has 64 bits: 0x100000000 would otherwise be cut to 0 by the casts to DWORD.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        value > 0xFFFFFFFFul) {
        return std::nullopt;
    }
    return value;
}

Fault parseFault(std::string_view item) {
    Fault fault;
    const auto equals = item.rfind('=');
    if (equals == std::string_view::npos) {
        rejectItem(item, "expected Entry[/selector][@n]=answer");
    }
    std::string_view answer = item.substr(equals + 1);
    if (answer == kEmptyAnswer) {
        fault.answer.kind = InjectedFault::Kind::empty;
    } else {
        if (answer.starts_with(kAfterWorkPrefix)) {
            fault.answer.kind = InjectedFault::Kind::failAfterWork;
            answer.remove_prefix(kAfterWorkPrefix.size());
        }
        const auto code = parseNumber(answer);
        if (!code) {
            rejectItem(item, "the answer is not empty, a 32-bit code or after: and a code");
        }
        fault.answer.code = static_cast<DWORD>(*code);
    }
    std::string_view target = item.substr(0, equals);
    // The call number is cut off before the selector because it comes last.
    // "CryptGetHashParam/0x2@3=5" gives nth 3, then selector 2, then the bare name; looking for
    // the slash first would try to parse "0x2@3".
    if (const auto at = target.find('@'); at != std::string_view::npos) {
        fault.nth = parseNumber(target.substr(at + 1));
        if (!fault.nth || *fault.nth == 0) {
            rejectItem(item, "the call number after @ must be 1 or more");
        }
        target = target.substr(0, at);
    }
    if (const auto slash = target.find('/'); slash != std::string_view::npos) {
        auto selector = parseNumber(target.substr(slash + 1));
        if (!selector) {
            rejectItem(item, "the selector after / is not a number");
        }
        fault.selector = static_cast<DWORD>(*selector);
        target = target.substr(0, slash);
    }
    if (std::find(kEntryPoints.begin(), kEntryPoints.end(), target) == kEntryPoints.end()) {
        rejectItem(item, "unknown entry point");
    }
    fault.entry = std::string(target);
    return fault;
}

class Faults {
public:
    Faults() {
        const char* value = std::getenv("DEVCSP_FAULTS");
        std::string_view rest = value == nullptr ? std::string_view() : std::string_view(value);
        // Empty items are skipped, so a doubled or trailing comma does no harm.
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string_view item = rest.substr(0, comma);
            if (!item.empty()) {
                faults_.push_back(parseFault(item));
            }
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }

    std::optional<InjectedFault> select(std::string_view entry, std::optional<DWORD> selector) {
        // Needs no lock: the list is complete once the constructor ends, and after that only the
        // counters change.
        if (faults_.empty()) {
            return std::nullopt;
        }
        const std::lock_guard lock(mutex_);
        std::optional<InjectedFault> result;
        for (Fault& fault : faults_) {
            if (fault.entry != entry || (fault.selector && fault.selector != selector)) {
                continue;
            }
            // Every matching fault counts the call, even when an earlier one has already answered.
            // With "LocalFree@1=5,LocalFree@2=6" the first call gets 5 and the second 6; stopping
            // at the first match would delay the 6 to the third call.
            ++fault.calls;
            if (!result && (!fault.nth || *fault.nth == fault.calls)) {
                result = fault.answer;
            }
        }
        return result;
    }

private:
    std::mutex mutex_;
    std::vector<Fault> faults_;
};

}  // namespace

std::optional<InjectedFault> injectedFault(const char* entry,
                                           std::optional<DWORD> selector) noexcept {
    try {
        // If construction throws, the object stays unbuilt and the next call tries again; the
        // current call fails with NTE_NO_MEMORY.
        static Faults faults;
        return faults.select(entry, selector);
    } catch (...) {
        return InjectedFault{InjectedFault::Kind::fail, NTE_NO_MEMORY};
    }
}

// runEntry comes here for "empty" without an output, runValueEntry for anything but a plain code;
// both do so before the body runs.
void rejectAnswer(const char* entry) noexcept {
    std::fprintf(stderr, "devcsp: DEVCSP_FAULTS asks %s for an answer it cannot give\n", entry);
    std::abort();
}

}  // namespace devcsp
