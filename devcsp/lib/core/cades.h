// CAdES-BES over a hash computed elsewhere, behind libcades.so's entry points. Signing makes a
// detached SignedData whose one signer carries the signed attributes content type, message
// digest (the given hash), signing time and signing certificate v2, with the key reached
// through the signing certificate's link to its container. Verifying checks one signer's
// message digest against a given hash and its signature with the certificate the message
// carries, and hands out the outcome as verification information. Neither builds the
// signer's certificate chain.
#pragma once

#include <memory>

#include "devcsp/lib/core/errors.h"
#include "devcsp/lib/core/registry.h"

namespace devcsp {

// The signed message goes out in memory given back with LocalFree: its data, then the blob.
Status cadesSignHash(const CADES_SIGN_MESSAGE_PARA* para, const BYTE* hash, DWORD hashSize,
                     const char* contentOid, CRYPT_DATA_BLOB** signedBlob);

// A verdict comes back as information with its status (0 for a good signature); only calls
// that could not look at the signer fail.
Status cadesVerifyHash(const CADES_VERIFY_MESSAGE_PARA* para, DWORD signerIndex,
                       const BYTE* signature, DWORD signatureSize, const BYTE* hash, DWORD hashSize,
                       const CRYPT_ALGORITHM_IDENTIFIER* hashAlgorithm,
                       CADES_VERIFICATION_INFO** info);
// Releases the information and the certificate context it holds.
Status cadesFreeVerificationInfo(CADES_VERIFICATION_INFO* info);

}  // namespace devcsp
