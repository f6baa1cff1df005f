// Test hook DEVCSP_LEAKS=<file>: when the process ends, the file receives the number of
// objects of each kind that were handed out and never given back, one "<kind> <count>" line
// per kind in this order:
//
//   contexts       provider handles (CryptAcquireContextA, CryptAcquireCertificatePrivateKey)
//   keys           key handles (CryptGetUserKey, CryptImportPublicKeyInfo)
//   hashes         hash handles (CryptCreateHash)
//   messages       message handles (CryptMsgOpenToEncode, CryptMsgOpenToDecode)
//   stores         store handles (CertOpenStore, CertOpenSystemStoreA)
//   certificates   certificate contexts (CertCreateCertificateContext, store finds and adds)
//   chains         chain contexts (CertGetCertificateChain)
//   buffers        memory to be given back with LocalFree (FormatMessageA and others)
//   verifications  CAdES verification information (CadesVerifyHash)
//
// A clean run has every count 0.
#pragma once

#include <cstddef>

namespace devcsp {

enum class ObjectKind : std::size_t {
    Context,
    Key,
    Hash,
    Message,
    Store,
    Certificate,
    Chain,
    Buffer,
    Verification,
};
inline constexpr std::size_t kObjectKinds = 9;

void countHandedOut(ObjectKind kind) noexcept;
void countGivenBack(ObjectKind kind) noexcept;

}  // namespace devcsp
