// Hash objects and raw signatures. Signatures cross the interface in its own byte order: the
// reversal of the value a CMS SignerInfo carries (s then r, big-endian), so r comes first,
// little-endian.
#include "devcsp/lib/capi20/exports.h"
#include "devcsp/lib/core/hash.h"
#include "devcsp/lib/core/key.h"
#include "devcsp/lib/core/output.h"

namespace {

using namespace devcsp;

Status createHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                  HCRYPTHASH* phHash) {
    // The context is looked up just to prove that the handle is live. The hash keeps the handle,
    // not the context, and signHash resolves it again through owner().
    if (findContext(hProv) == nullptr) {
        return NTE_BAD_UID;
    }
    if (phHash == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // GOST hashes take no key, and no flags apply to them.
    if (hKey != 0) {
        return NTE_BAD_KEY;
    }
    if (dwFlags != 0) {
        return NTE_BAD_FLAGS;
    }
    const GostHash* algorithm = gostHash(Algid);
    if (algorithm == nullptr) {
        return NTE_BAD_ALGID;
    }
    // The digest is started before the handle is given out, so a failure leaves *phHash untouched.
    auto digest = startDigest(*algorithm);
    if (digest == nullptr) {
        return NTE_FAIL;
    }
    *phHash = handOut(std::make_shared<Hash>(hProv, *algorithm, std::move(digest)));
    return kOk;
}

Status hashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
    const auto hash = findHash(hHash);
    if (hash == nullptr) {
        return NTE_BAD_HASH;
    }
    if (dwFlags != 0) {
        return NTE_BAD_FLAGS;
    }
    // A null pointer is refused only when it comes with a length; zero bytes from null is a valid
    // call that adds nothing.
    if (pbData == nullptr && dwDataLen != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    return hash->update(dwDataLen == 0 ? ByteView() : ByteView(pbData, dwDataLen));
}

Status getHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                    DWORD dwFlags) {
    const auto hash = findHash(hHash);
    if (hash == nullptr) {
        return NTE_BAD_HASH;
    }
    // The length pointer is needed for each parameter, even those of fixed size, because it
    // carries back the size.
    if (pdwDataLen == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (dwFlags != 0) {
        return NTE_BAD_FLAGS;
    }
    switch (dwParam) {
        case HP_ALGID:
            return putDword(hash->algorithm().algId, pbData, pdwDataLen);
        case HP_HASHSIZE:
            return putDword(static_cast<DWORD>(hash->algorithm().size), pbData, pdwDataLen);
        case HP_OID:
            return putText(hash->parameterSet(), pbData, pdwDataLen);
        case HP_HASHVAL: {
            // A size query must not finish the hash: data may still follow it.
            if (pbData == nullptr) {
                *pdwDataLen = static_cast<DWORD>(hash->algorithm().size);
                return kOk;
            }
            // The buffer is measured before value() is called, for the same reason as the size
            // query. With a 32-byte hash and *pdwDataLen at 16, the caller gets 32 and
            // ERROR_MORE_DATA and can call again with the hash still open.
            if (*pdwDataLen < hash->algorithm().size) {
                *pdwDataLen = static_cast<DWORD>(hash->algorithm().size);
                return ERROR_MORE_DATA;
            }
            Bytes value;
            // From here on the hash is finished, so nothing that the caller could mend and retry
            // should be checked after this point.
            if (const Status status = hash->value(value); status != kOk) {
                return status;
            }
            return putBytes(value, pbData, pdwDataLen);
        }
        default:
            return NTE_BAD_TYPE;
    }
}

Status setHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    const auto hash = findHash(hHash);
    if (hash == nullptr) {
        return NTE_BAD_HASH;
    }
    if (dwFlags != 0) {
        return NTE_BAD_FLAGS;
    }
    if (pbData == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    switch (dwParam) {
        case HP_HASHVAL:
            // The interface passes no length, so the view takes the algorithm's digest size and
            // the caller's buffer must hold at least that much.
            return hash->setValue(ByteView(pbData, hash->algorithm().size));
        case HP_OID:
            // Read as text without a length, so the data must end in a zero byte.
            return hash->setParameterSet(reinterpret_cast<const char*>(pbData));
        default:
            return NTE_BAD_TYPE;
    }
}

// The hash must be the one that belongs to the key: GOST R 34.11-94 for a 2001 key, the
// 2012 hash of the key's size for a 2012 key.
Status checkPairing(const Hash& hash, const GostKeyAlgorithm* key) {
    // A null key algorithm fails as a mismatch. Both callers rely on this: once it returns kOk
    // they read signatureSize through the same pointer without another null check.
    return key != nullptr && key->hashAlgId == hash.algorithm().algId ? kOk : NTE_BAD_ALGID;
}

Status signHash(HCRYPTHASH hHash, DWORD dwKeySpec, const char* szDescription, DWORD dwFlags,
                BYTE* pbSignature, DWORD* pdwSigLen) {
    const auto hash = findHash(hHash);
    if (hash == nullptr) {
        return NTE_BAD_HASH;
    }
    if (pdwSigLen == nullptr || szDescription != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (dwFlags != 0) {
        return NTE_BAD_FLAGS;
    }
    if (dwKeySpec != AT_KEYEXCHANGE) {
        return NTE_NO_KEY;
    }
    // The key comes from the context the hash was created in. If that has been released since,
    // signing fails with NTE_BAD_UID although the hash handle is still good.
    const auto context = findContext(hash->owner());
    if (context == nullptr) {
        return NTE_BAD_UID;
    }
    EvpPkeyPtr privateKey;
    if (const Status status = context->privateKey(privateKey); status != kOk) {
        return status;
    }
    const GostKeyAlgorithm* algorithm = keyAlgorithmOf(privateKey.get());
    // Must come before the size query below, which dereferences algorithm.
    if (const Status status = checkPairing(*hash, algorithm); status != kOk) {
        return status;
    }
    // The size query and the short-buffer case both return before hash->value(), so asking for the
    // size doesn't finish the hash. For a 64-byte signature, *pdwSigLen of 40 comes back as 64
    // with ERROR_MORE_DATA.
    if (pbSignature == nullptr) {
        *pdwSigLen = static_cast<DWORD>(algorithm->signatureSize);
        return kOk;
    }
    if (*pdwSigLen < algorithm->signatureSize) {
        *pdwSigLen = static_cast<DWORD>(algorithm->signatureSize);
        return ERROR_MORE_DATA;
    }
    Bytes digest;
    if (const Status status = hash->value(digest); status != kOk) {
        return status;
    }
    const auto signature = signDigest(privateKey.get(), digest);
    // The caller's buffer was measured against signatureSize, so a signature of another length is
    // a failure and is not written out.
    if (!signature || signature->size() != algorithm->signatureSize) {
        return NTE_FAIL;
    }
    // Reversing the whole buffer swaps the halves and the byte order at once: in 64 bytes of s
    // then r, the last byte of r moves from index 63 to 0 and the first byte of s from 0 to 63.
    return putBytes(reversed(*signature), pbSignature, pdwSigLen);
}

// Works from the hash and the public key alone; unlike signHash, it doesn't look up the context
// that owns the hash.
Status verifySignature(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen, HCRYPTKEY hPubKey,
                       const char* szDescription, DWORD dwFlags) {
    const auto hash = findHash(hHash);
    if (hash == nullptr) {
        return NTE_BAD_HASH;
    }
    const auto key = findKey(hPubKey);
    if (key == nullptr) {
        return NTE_BAD_KEY;
    }
    // Null with zero length passes here and is turned away by the length check below as a bad
    // signature.
    if ((pbSignature == nullptr && dwSigLen != 0) || szDescription != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (dwFlags != 0) {
        return NTE_BAD_FLAGS;
    }
    if (const Status status = checkPairing(*hash, key->algorithm); status != kOk) {
        return status;
    }
    // Checked before hash->value(), so a signature of the wrong length doesn't finish the hash. It
    // follows checkPairing, which rules out a null algorithm.
    if (dwSigLen != key->algorithm->signatureSize) {
        return NTE_BAD_SIGNATURE;
    }
    Bytes digest;
    if (const Status status = hash->value(digest); status != kOk) {
        return status;
    }
    // The same reversal as in signHash; applied twice it gives back the original bytes.
    const Bytes cmsOrder = reversed(ByteView(pbSignature, dwSigLen));
    return verifyDigest(key->publicKey.get(), digest, cmsOrder) ? kOk : NTE_BAD_SIGNATURE;
}

}  // namespace

BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                     HCRYPTHASH* phHash) {
    return runEntry(
        "CryptCreateHash", Algid, [&] { return createHash(hProv, Algid, hKey, dwFlags, phHash); },
        nothingAt(phHash));
}

BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
    return runEntry("CryptHashData", std::nullopt,
                    [&] { return hashData(hHash, pbData, dwDataLen, dwFlags); });
}

BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                       DWORD dwFlags) {
    return runEntry(
        "CryptGetHashParam", dwParam,
        [&] { return getHashParam(hHash, dwParam, pbData, pdwDataLen, dwFlags); },
        nothingAt(pdwDataLen));
}

BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    return runEntry("CryptSetHashParam", dwParam,
                    [&] { return setHashParam(hHash, dwParam, pbData, dwFlags); });
}

BOOL CryptDestroyHash(HCRYPTHASH hHash) {
    return runEntry("CryptDestroyHash", std::nullopt, [&] {
        // The result of remove() decides the status, so destroying a handle that is already gone
        // gives NTE_BAD_HASH.
        return hashes().remove(reinterpret_cast<const void*>(hHash)) ? kOk : NTE_BAD_HASH;
    });
}

BOOL CryptSignHashA(HCRYPTHASH hHash, DWORD dwKeySpec, const char* szDescription, DWORD dwFlags,
                    BYTE* pbSignature, DWORD* pdwSigLen) {
    return runEntry(
        "CryptSignHashA", dwKeySpec,
        [&] { return signHash(hHash, dwKeySpec, szDescription, dwFlags, pbSignature, pdwSigLen); },
        nothingAt(pdwSigLen));
}

BOOL CryptVerifySignatureA(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen,
                           HCRYPTKEY hPubKey, const char* szDescription, DWORD dwFlags) {
    return runEntry("CryptVerifySignatureA", std::nullopt, [&] {
        return verifySignature(hHash, pbSignature, dwSigLen, hPubKey, szDescription, dwFlags);
    });
}
