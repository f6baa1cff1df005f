// Test hook DEVCSP_FAULTS: makes chosen entry-point calls fail with a chosen code, or give the
// odd answers a provider may give.
//
//   DEVCSP_FAULTS=Entry[/selector][@n]=answer[,...]
//
// The answer is one of
//   code        the call does nothing but set the code as the last error and fail;
//   empty       the call succeeds and hands out nothing: a null pointer, a zero handle or a zero
//               length where its output goes (only entry points that hand something out);
//   after:code  the call does its work and hands out what it made, then sets the code as the
//               last error and fails; what it handed out is still the caller's to free (only
//               entry points that return BOOL).
//
// Entry is a published entry-point name. The selector, when given, restricts the fault to
// calls whose selecting argument has that value: dwParam of the Get/Set*Param calls,
// dwParamType of CryptMsgGetParam, dwCtrlType of CryptMsgControl, dwPropId of
// CertGetCertificateContextProperty, dwFindType of CertFindCertificateInStore, Algid of
// CryptCreateHash, dwKeySpec of CryptGetUserKey/CryptExportPublicKeyInfo/CryptSignHashA,
// dwMsgType of CryptMsgOpenToEncode/Decode, dwStrType of CertNameToStrA, dwKeyType of
// CryptFindOIDInfo and dwMessageId of FormatMessageA; entry points without one never match
// a fault that names a selector. With @n only the n-th matching call (counting from 1) fails,
// otherwise every matching call does. Numbers are decimal or 0x-prefixed hexadecimal.
//
// A malformed value, an unknown entry name or an answer the entry point cannot give stops the
// process at the first call it concerns, so that a mistyped fault cannot let a test of an
// error path pass unnoticed.
#pragma once

#include <optional>

#include "provider/cryptoapi.h"

namespace devcsp {

struct InjectedFault {
    enum class Kind { fail, empty, failAfterWork };
    Kind kind = Kind::fail;
    // The last error of a failing answer.
    DWORD code = 0;
};

// The answer this call must give, if a fault selects it; counts the call.
std::optional<InjectedFault> injectedFault(const char* entry,
                                           std::optional<DWORD> selector) noexcept;

// Stops the process: the fault asks `entry` for an answer it cannot give.
[[noreturn]] void rejectAnswer(const char* entry) noexcept;

}  // namespace devcsp
