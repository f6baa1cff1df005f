// Test hook DEVCSP_FAULTS: makes chosen entry-point calls fail with a chosen code.
//
//   DEVCSP_FAULTS=Entry[/selector][@n]=code[,...]
//
// Entry is a published entry-point name. The selector, when given, restricts the fault to
// calls whose selecting argument has that value: dwParam of the Get/Set*Param calls,
// dwParamType of CryptMsgGetParam, dwCtrlType of CryptMsgControl, dwPropId of
// CertGetCertificateContextProperty, dwFindType of CertFindCertificateInStore, Algid of
// CryptCreateHash, dwKeySpec of CryptGetUserKey/CryptExportPublicKeyInfo/CryptSignHashA,
// dwMsgType of CryptMsgOpenToEncode/Decode, dwStrType of CertNameToStrA, dwKeyType of
// CryptFindOIDInfo and dwMessageId of FormatMessageA; entry points without one never match
// a fault that names a selector. With @n only the n-th matching call (counting from 1) fails,
// otherwise every matching call does. Numbers are decimal or 0x-prefixed hexadecimal. A
// faulted call does nothing but set the code as the last error and fail.
//
// A malformed value or an unknown entry name stops the process at the first call, so that a
// mistyped fault cannot let a test of an error path pass unnoticed.
#pragma once

#include <optional>

#include "provider/cryptoapi.h"

namespace devcsp {

// The code this call must fail with, if a fault selects it; counts the call.
std::optional<DWORD> injectedFault(const char* entry, std::optional<DWORD> selector) noexcept;

}  // namespace devcsp
