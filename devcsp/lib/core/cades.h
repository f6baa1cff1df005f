// CAdES-BES over a hash computed elsewhere or over a whole content, behind libcades.so's entry points, and the raising
// of a signer of a decoded message to CAdES-T or X Long Type 1. Signing makes a
// detached SignedData whose one signer carries the signed attributes content type, message
// digest (the given hash), signing time and signing certificate v2, with the key reached
// through the signing certificate's link to its container. Verifying checks one signer's
// message digest against a given hash and its signature with the certificate the message
// carries, and hands out the outcome as verification information. Neither builds the
// signer's certificate chain.
#pragma once

#include <memory>
#include <string>

#include "devcsp/lib/core/errors.h"
#include "devcsp/lib/core/registry.h"

namespace devcsp {

// The signed message goes out in memory given back with LocalFree: its data, then the blob.
Status cadesSignHash(const CADES_SIGN_MESSAGE_PARA* para, const BYTE* hash, DWORD hashSize,
                     const char* contentOid, CRYPT_DATA_BLOB** signedBlob);

// The same over the content in `pieces`, hashed with the signing hash: detached, or carrying
// the content, which is then one piece (E_INVALIDARG otherwise).
Status cadesSignMessage(const CADES_SIGN_MESSAGE_PARA* para, BOOL detached, DWORD pieceCount,
                        const BYTE* const* pieces, const DWORD* pieceSizes,
                        CRYPT_DATA_BLOB** signedBlob);

// The time-stamping authority a CAdES record names for CAdES-T and above: its URL, or
// ERROR_INVALID_PARAMETER when it names none and E_INVALIDARG for an address devcsp does not
// reach.
Status timestampServiceOf(const CADES_SIGN_PARA* cades, std::string& url);

// Raises signer `signerIndex` of the decoded message `message` to the form `cades` asks for,
// CAdES-T or X Long Type 1, with the authority it names: a CAdES-BES signer gets its
// signature-time-stamp and, for X Long Type 1, the long-term values; a CAdES-T signer raised
// to X Long Type 1 keeps its time-stamp and gets the values. CRYPT_E_AUTH_ATTR_MISSING for a
// signer without signed attributes (no CAdES signer), CRYPT_E_EXISTS for one that already has
// the form, CRYPT_E_NOT_FOUND when X Long Type 1 is asked and the message does not carry the
// signer's certificate. The message is left as it was unless everything succeeds.
Status cadesMsgEnhanceSignature(HCRYPTMSG message, DWORD signerIndex, const CADES_SIGN_PARA* cades);

// A verdict comes back as information with its status (0 for a good signature); only calls
// that could not look at the signer fail.
Status cadesVerifyHash(const CADES_VERIFY_MESSAGE_PARA* para, DWORD signerIndex,
                       const BYTE* signature, DWORD signatureSize, const BYTE* hash, DWORD hashSize,
                       const CRYPT_ALGORITHM_IDENTIFIER* hashAlgorithm,
                       CADES_VERIFICATION_INFO** info);
// Releases the information and the certificate context it holds.
Status cadesFreeVerificationInfo(CADES_VERIFICATION_INFO* info);

}  // namespace devcsp
