/*
 * The GOST provider's published interface as the host and the development provider see it:
 * scalar and handle types, the records that cross the boundary, the constants and error codes
 * in use, and one function-pointer type per entry point (PFN_<published name>) for dlsym.
 * Linux x86-64 only: DWORD and BOOL are 32-bit, handles and pointers 64-bit, plain C calls.
 * Usable from C11 and C++; nothing here is linked, the entry points are always looked up.
 */
#ifndef ZOLVANE_PROVIDER_CRYPTOAPI_H
#define ZOLVANE_PROVIDER_CRYPTOAPI_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
/* Both languages check layouts at compile time under one name. The message has to be a string
   literal, which the two layout macros below build from the type and member names. */
#define ZOLVANE_ABI_ASSERT(cond, what) static_assert(cond, what)
extern "C" {
#else
#define ZOLVANE_ABI_ASSERT(cond, what) _Static_assert(cond, what)
#endif

/* ---- scalars and handles ---------------------------------------------------------------- */

typedef uint32_t DWORD;
/* A signed 32-bit integer and not C++ bool: an entry point writes four bytes through a BOOL*, so a
   one-byte bool must never stand in for it. */
typedef int32_t BOOL;
typedef uint16_t WORD;
typedef uint8_t BYTE;
/* Algorithm numbers are plain DWORDs, so the compiler does not tell an ALG_ID from a flag word or
   a length. */
typedef DWORD ALG_ID;

#define TRUE 1
#define FALSE 0

/* Provider, key and hash handles are integers; 0 is no handle. */
typedef uintptr_t HCRYPTPROV;
typedef uintptr_t HCRYPTKEY;
typedef uintptr_t HCRYPTHASH;
typedef uintptr_t HCRYPTPROV_LEGACY;
/* One integer type for two kinds of key handle. The key specification that travels with it tells
   the receiver which kind it holds. */
typedef uintptr_t HCRYPTPROV_OR_NCRYPT_KEY_HANDLE;

/* Message, store and chain-engine handles and LocalFree memory are pointers; NULL is none. */
typedef void* HCRYPTMSG;
typedef void* HCERTSTORE;
typedef void* HCERTCHAINENGINE;
typedef void* HLOCAL;

/* ---- records ---------------------------------------------------------------------------- */

/* One layout for every blob kind (data, name, integer, object id, hash, certificate). */
typedef struct CRYPTOAPI_BLOB {
    /* A length in bytes, followed by four bytes of padding, which puts pbData at 8 and makes the
       record 16 bytes. The record does not say who owns the bytes it points at. */
    DWORD cbData;
    BYTE* pbData;
} CRYPTOAPI_BLOB;
/* These names are aliases of one type, so passing a name where a hash is expected compiles. The
   names only document what the bytes hold. */
typedef CRYPTOAPI_BLOB CRYPT_DATA_BLOB;
typedef CRYPTOAPI_BLOB CERT_NAME_BLOB;
typedef CRYPTOAPI_BLOB CRYPT_INTEGER_BLOB;
typedef CRYPTOAPI_BLOB CRYPT_OBJID_BLOB;
typedef CRYPTOAPI_BLOB CRYPT_HASH_BLOB;
typedef CRYPTOAPI_BLOB CRYPT_ATTR_BLOB;
typedef CRYPTOAPI_BLOB CERT_BLOB;
typedef CRYPTOAPI_BLOB CRL_BLOB;

typedef struct CRYPT_ALGORITHM_IDENTIFIER {
    char* pszObjId;              /* dotted-decimal text */
    CRYPT_OBJID_BLOB Parameters; /* DER of the parameters; empty when absent */
} CRYPT_ALGORITHM_IDENTIFIER;

typedef struct CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE* pbData;
    /* Unused low bits of the last byte, so the bit length is cbData * 8 - cUnusedBits: 66 bytes
       with 0 unused bits are 528 bits. */
    DWORD cUnusedBits;
} CRYPT_BIT_BLOB;

typedef struct CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey; /* the BIT STRING contents: for GOST keys a DER OCTET STRING */
} CERT_PUBLIC_KEY_INFO;

typedef struct CERT_EXTENSION {
    char* pszObjId;
    /* Four bytes of padding follow this flag, so Value starts at 16 and the record takes 32 bytes. */
    BOOL fCritical;
    CRYPT_OBJID_BLOB Value; /* the extnValue octets */
} CERT_EXTENSION;

/* 100-nanosecond intervals since 1601-01-01 00:00 UTC, low half first. */
typedef struct FILETIME {
    /* Join the halves as ((uint64_t)high << 32) | low, widening before the shift. High 0x019DB1DE
       with low 0xD53E8000 is 116444736000000000, the start of 1970. The record is aligned to 4
       bytes only, so it must not be read through a uint64_t pointer. */
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

/* Eight 16-bit fields without padding, 16 bytes in all. The record names no time zone; one
   converted from a certificate's FILETIME is in UTC. */
typedef struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;     /* 1..12 */
    WORD wDayOfWeek; /* 0 = Sunday */
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME;

typedef struct CERT_INFO {
    /* One less than the version people speak of: a version 3 certificate has 2 here. */
    DWORD dwVersion;                 /* CERT_V1..CERT_V3 */
    /* DER content octets 01 02 03 are held here as 03 02 01, so text for display is made from the
       last byte to the first. */
    CRYPT_INTEGER_BLOB SerialNumber; /* little-endian: the DER content octets reversed */
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer; /* DER Name */
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject; /* DER Name */
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_BLOB IssuerUniqueId;
    CRYPT_BIT_BLOB SubjectUniqueId;
    /* The number of records in rgExtension; with 0 the array must not be read. */
    DWORD cExtension;
    CERT_EXTENSION* rgExtension;
} CERT_INFO;

/* The encoded bytes and their parsed form travel together. pbCertEncoded and pCertInfo point at
   memory the context owns, so neither may be used after the context is freed; copy whatever has to
   live longer. */
typedef struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    CERT_INFO* pCertInfo;
    HCERTSTORE hCertStore;
} CERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

/* Names one certificate by its issuer and the serial number that issuer gave it. The serial alone
   is not enough, since two issuers may use the same one. */
typedef struct CERT_ISSUER_SERIAL_NUMBER {
    CERT_NAME_BLOB Issuer;
    CRYPT_INTEGER_BLOB SerialNumber;
} CERT_ISSUER_SERIAL_NUMBER;

typedef struct CERT_ID {
    /* Tells which union member is valid, so set it together with that member. The union starts at
       8, after padding, and its largest member is 32 bytes, giving 40 in all. */
    DWORD dwIdChoice; /* CERT_ID_ISSUER_SERIAL_NUMBER, CERT_ID_KEY_IDENTIFIER, CERT_ID_SHA1_HASH */
    union {
        CERT_ISSUER_SERIAL_NUMBER IssuerSerialNumber;
        CRYPT_HASH_BLOB KeyId;
        CRYPT_HASH_BLOB HashId;
    };
} CERT_ID;

typedef struct CRYPT_ATTRIBUTE {
    char* pszObjId;
    /* The number of values in rgValue: one attribute type may carry several values, each in a blob
       of its own. */
    DWORD cValue;
    CRYPT_ATTR_BLOB* rgValue;
} CRYPT_ATTRIBUTE;

typedef struct CRYPT_ATTRIBUTES {
    DWORD cAttr;
    CRYPT_ATTRIBUTE* rgAttr;
} CRYPT_ATTRIBUTES;

typedef struct CERT_TRUST_STATUS {
    /* A set of bits, so several faults can show at once: 0x21 is CERT_TRUST_IS_NOT_TIME_VALID
       (0x01) with CERT_TRUST_IS_UNTRUSTED_ROOT (0x20). Test single faults with &, and compare with
       0 for none. */
    DWORD dwErrorStatus; /* CERT_TRUST_* error flags */
    DWORD dwInfoStatus;
} CERT_TRUST_STATUS;

/* Elements and trust lists are reached only through pointers the host never follows. */
typedef struct CERT_CHAIN_ELEMENT CERT_CHAIN_ELEMENT;
typedef struct CERT_TRUST_LIST_INFO CERT_TRUST_LIST_INFO;

typedef struct CERT_SIMPLE_CHAIN {
    DWORD cbSize;
    /* TrustStatus is made of 32-bit fields and so follows cbSize at 4 with no gap. cElement then
       lands at 12 and rgpElement at 16. */
    CERT_TRUST_STATUS TrustStatus;
    DWORD cElement;
    CERT_CHAIN_ELEMENT** rgpElement;
    CERT_TRUST_LIST_INFO* pTrustListInfo;
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
} CERT_SIMPLE_CHAIN;

/* Sixteen bytes aligned to 4, which lets ChainId in the chain context start at 52 with no padding
   before it. */
typedef struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;

typedef struct CERT_CHAIN_CONTEXT {
    DWORD cbSize;
    /* The combined verdict over the whole chain context; each simple chain and each element has a
       status of its own as well. */
    CERT_TRUST_STATUS TrustStatus;
    DWORD cChain;
    CERT_SIMPLE_CHAIN** rgpChain;
    DWORD cLowerQualityChainContext;
    const struct CERT_CHAIN_CONTEXT** rgpLowerQualityChainContext;
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
    DWORD dwCreateFlags;
    /* Ends at byte 68; four bytes of tail padding bring the record to 72, a multiple of its 8-byte
       alignment. */
    GUID ChainId;
} CERT_CHAIN_CONTEXT;
typedef const CERT_CHAIN_CONTEXT* PCCERT_CHAIN_CONTEXT;

/* A counted list of object identifiers as dotted text. A zero count in a chain request asks for no
   particular usage. */
typedef struct CERT_ENHKEY_USAGE {
    DWORD cUsageIdentifier;
    char** rgpszUsageIdentifier;
} CERT_ENHKEY_USAGE;

/* One certificate of a simple chain with its own trust status. The host reads only the chain's
 * overall status; the development provider fills elements. WCHAR is wchar_t here; its
 * contents are never read. */
typedef struct CERT_REVOCATION_INFO CERT_REVOCATION_INFO;
/* Completes the type declared above CERT_SIMPLE_CHAIN. Here a pointer comes right after cbSize, so
   it moves to 8 and TrustStatus to 16, unlike the 4 it has in the two chain records. */
struct CERT_CHAIN_ELEMENT {
    DWORD cbSize;
    PCCERT_CONTEXT pCertContext;
    CERT_TRUST_STATUS TrustStatus;
    CERT_REVOCATION_INFO* pRevocationInfo; /* null: no details */
    CERT_ENHKEY_USAGE* pIssuanceUsage;     /* null: any issuance policy */
    CERT_ENHKEY_USAGE* pApplicationUsage;  /* null: any key usage */
    const wchar_t* pwszExtendedErrorInfo;  /* null: no extended text */
};

typedef struct CERT_USAGE_MATCH {
    DWORD dwType; /* USAGE_MATCH_TYPE_AND or _OR */
    CERT_ENHKEY_USAGE Usage;
} CERT_USAGE_MATCH;

/* The basic form; cbSize tells the provider which members follow. */
typedef struct CERT_CHAIN_PARA {
    /* Must hold sizeof(CERT_CHAIN_PARA), 32 here: 8 bytes for this field with its padding and 24
       for RequestedUsage. A larger number would announce members that this declaration does not
       have. */
    DWORD cbSize;
    CERT_USAGE_MATCH RequestedUsage;
} CERT_CHAIN_PARA;

/* The classic form without the CNG tail. The name's character width differs between builds of
 * the provider, so it is kept opaque and never read. */
typedef struct CRYPT_OID_INFO {
    DWORD cbSize;
    const char* pszOID;
    const void* pwszName;
    DWORD dwGroupId;
    /* Three names for the same four bytes. dwGroupId tells which meaning applies: a hash entry,
       for one, is read through Algid. The union follows dwGroupId at 28 without a gap. */
    union {
        DWORD dwValue;
        ALG_ID Algid;
        DWORD dwLength;
    };
    CRYPT_DATA_BLOB ExtraInfo;
} CRYPT_OID_INFO;

/* The basic form without the CMS-only members (signer id, hash encryption algorithm). */
typedef struct CMSG_SIGNER_ENCODE_INFO {
    /* Set to sizeof of this record, 96. The longer CMS form has the same beginning, so the size is
       what tells the two apart. */
    DWORD cbSize;
    CERT_INFO* pCertInfo;
    /* Both members are 8 bytes at offset 16, so either handle fills the same place, and dwKeySpec
       says how to read it. */
    union {
        HCRYPTPROV hCryptProv;
        uintptr_t hNCryptKey;
    };
    DWORD dwKeySpec;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    void* pvHashAuxInfo;
    /* Authenticated attributes are covered by the signature and have to be complete before
       signing. The unauthenticated ones below are outside it and can be added to a finished
       signature, as a time stamp is. */
    DWORD cAuthAttr;
    CRYPT_ATTRIBUTE* rgAuthAttr;
    DWORD cUnauthAttr;
    CRYPT_ATTRIBUTE* rgUnauthAttr;
} CMSG_SIGNER_ENCODE_INFO;

typedef struct CMSG_SIGNED_ENCODE_INFO {
    DWORD cbSize;
    /* Sits at 4, directly after cbSize. The other two counts are each followed by four bytes of
       padding before their pointer, which places the arrays at 8, 24 and 40. */
    DWORD cSigners;
    CMSG_SIGNER_ENCODE_INFO* rgSigners;
    DWORD cCertEncoded;
    CERT_BLOB* rgCertEncoded;
    DWORD cCrlEncoded;
    CRL_BLOB* rgCrlEncoded;
} CMSG_SIGNED_ENCODE_INFO;

typedef struct CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA {
    DWORD cbSize;
    HCRYPTPROV_LEGACY hCryptProv;
    /* Counted from 0, so a message with two signers has the indexes 0 and 1. */
    DWORD dwSignerIndex;
    DWORD dwSignerType; /* CMSG_VERIFY_SIGNER_* */
    /* Untyped, so the compiler cannot notice a pointer that does not fit dwSignerType; change the
       two together. */
    void* pvSigner;     /* CERT_PUBLIC_KEY_INFO*, PCCERT_CONTEXT or PCCERT_CHAIN_CONTEXT */
} CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA;

/* Streaming is never used; the record stays opaque. */
typedef struct CMSG_STREAM_INFO CMSG_STREAM_INFO;
typedef struct CRL_CONTEXT CRL_CONTEXT;

/* The basic form without the CMS-only hash encryption members. */
typedef struct CRYPT_SIGN_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgEncodingType;
    PCCERT_CONTEXT pSigningCert;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    void* pvHashAuxInfo;
    DWORD cMsgCert;
    /* An array of context pointers, cMsgCert long. The signing certificate goes into the message
       only when it is listed here too; naming it in pSigningCert does not include it. */
    PCCERT_CONTEXT* rgpMsgCert;
    DWORD cMsgCrl;
    const CRL_CONTEXT** rgpMsgCrl;
    DWORD cAuthAttr;
    CRYPT_ATTRIBUTE* rgAuthAttr;
    DWORD cUnauthAttr;
    CRYPT_ATTRIBUTE* rgUnauthAttr;
    /* The two closing DWORDs share the last eight bytes, at 112 and 116, so the record ends at 120
       without tail padding. */
    DWORD dwFlags;
    DWORD dwInnerContentType;
} CRYPT_SIGN_MESSAGE_PARA;

/* A callback that picks the signer's certificate from the message's store. Its first argument is
   the pvGetArg of the verify record below, handed through unchanged. */
typedef PCCERT_CONTEXT (*PFN_CRYPT_GET_SIGNER_CERTIFICATE)(void* pvGetArg, DWORD dwCertEncodingType,
                                                           CERT_INFO* pSignerId,
                                                           HCERTSTORE hMsgCertStore);

/* The basic form without the strong-signature member. */
typedef struct CRYPT_VERIFY_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgAndCertEncodingType;
    HCRYPTPROV_LEGACY hCryptProv;
    /* NULL leaves the choice to the provider, which then looks in the certificates carried by the
       message. */
    PFN_CRYPT_GET_SIGNER_CERTIFICATE pfnGetSignerCertificate;
    void* pvGetArg;
} CRYPT_VERIFY_MESSAGE_PARA;

/* PP_VERSION_EX: build numbers of the cryptographic kernel and of the product. */
typedef struct PROV_PP_VERSION_EX {
    /* Five DWORDs without padding, 20 bytes, so a buffer for PP_VERSION_EX can be this record
       itself, with the length given as its size. */
    DWORD PKZI_Build;
    DWORD SKZI_Build;
    DWORD TypeDebRel; /* 0 release, 1 debug */
    DWORD Architecture;
    DWORD OS; /* 3 = Linux */
} PROV_PP_VERSION_EX;

/* ---- CAdES records ---------------------------------------------------------------------- */

/* A service the CAdES library contacts (a time-stamping authority): its address as a wide
   string in the platform's wchar_t, and optional authentication, which the host never sets. */
typedef struct CADES_SERVICE_CONNECTION_PARA {
    DWORD dwSize;
    /* wchar_t is 4 bytes on Linux, so this is not UTF-16 text: an address of 20 characters takes
       84 bytes with its terminator. */
    const wchar_t* wszUri;
    void* pAuthPara;
} CADES_SERVICE_CONNECTION_PARA;

/* The 56-byte form; later releases append members, announced by dwSize. */
typedef struct CADES_SIGN_PARA {
    DWORD dwSize;
    /* The form to produce. It decides which later members matter: a form with time stamps needs an
       authority in pTspConnectionPara, while CADES_BES holds none. */
    DWORD dwCadesType; /* CADES_BES ... */
    PCCERT_CONTEXT pSignerCert;
    /* Plain C text here, where CRYPT_SIGN_MESSAGE_PARA has a whole algorithm record. Both describe
       the hash of one signature, so they have to agree. */
    const char* szHashAlgorithm;
    HCERTSTORE hAdditionalStore;
    CADES_SERVICE_CONNECTION_PARA* pTspConnectionPara;
    void* pProxyPara;
    void* pCadesExtraPara;
} CADES_SIGN_PARA;

/* Joins the general and the CAdES parameters by pointer. Each record states its own size: 24 here,
   120 and 56 in the two it points at, and all three must stay alive during the call. */
typedef struct CADES_SIGN_MESSAGE_PARA {
    DWORD dwSize;
    CRYPT_SIGN_MESSAGE_PARA* pSignMessagePara;
    CADES_SIGN_PARA* pCadesSignPara;
} CADES_SIGN_MESSAGE_PARA;

/* Bytes 52..55 are padding here; some releases keep a flags word there, so they stay zero. */
typedef struct CADES_VERIFICATION_PARA {
    DWORD dwSize;
    void* pMessageContentHash;
    void* pProxyPara;
    HCERTSTORE hStore;
    BOOL bReserved2;
    void* pReserved3;
    /* Starts at 48 and ends at 52. Setting the members one by one does not reach the four bytes
       behind it, so clear the whole record before filling it. */
    DWORD dwCadesType;
} CADES_VERIFICATION_PARA;

typedef struct CADES_VERIFY_MESSAGE_PARA {
    DWORD dwSize;
    CRYPT_VERIFY_MESSAGE_PARA* pVerifyMessagePara;
    CADES_VERIFICATION_PARA* pCadesVerifyPara;
} CADES_VERIFY_MESSAGE_PARA;

/* Allocated by the CAdES library, released with CadesFreeVerificationInfo. */
typedef struct CADES_VERIFICATION_INFO {
    DWORD dwSize;
    /* Success is 0, which is also what a zeroed record holds, so the status means something only
       after the library has returned the record. */
    DWORD dwStatus; /* CADES_VERIFY_* */
    /* Part of what the library returned with this record; use it before CadesFreeVerificationInfo,
       or take a reference of your own. */
    PCCERT_CONTEXT pSignerCert;
    FILETIME* pSigningTime; /* NULL when the signer has no signing-time attribute */
    FILETIME* pReserved;
    FILETIME* pSignatureTimeStampTime;
} CADES_VERIFICATION_INFO;

/* ---- layout checks: the provider reads these records by offset -------------------------- */

#define ZOLVANE_ABI_SIZE(type, n) ZOLVANE_ABI_ASSERT(sizeof(type) == (n), #type " size")
/* The member may be a path such as SubjectPublicKeyInfo.Algorithm.pszObjId. Both names go into the
   message, so a failed check reads like "CERT_INFO.Issuer offset". */
#define ZOLVANE_ABI_OFFSET(type, member, n) \
    ZOLVANE_ABI_ASSERT(offsetof(type, member) == (n), #type "." #member " offset")

/* The basic widths come first because the numbers below rest on them. A 32-bit build stops at the
   handle checks, where it would find 4 instead of 8. */
ZOLVANE_ABI_SIZE(DWORD, 4);
ZOLVANE_ABI_SIZE(BOOL, 4);
ZOLVANE_ABI_SIZE(HCRYPTPROV, 8);
ZOLVANE_ABI_SIZE(HCERTSTORE, 8);

/* These are records with a size member of their own, so the numbers are also what that member has
   to hold when sizeof is stored in it. */
ZOLVANE_ABI_SIZE(CMSG_SIGNER_ENCODE_INFO, 96);
ZOLVANE_ABI_SIZE(CMSG_SIGNED_ENCODE_INFO, 48);
ZOLVANE_ABI_SIZE(CRYPT_SIGN_MESSAGE_PARA, 120);
ZOLVANE_ABI_SIZE(CRYPT_VERIFY_MESSAGE_PARA, 32);
ZOLVANE_ABI_SIZE(CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA, 32);
ZOLVANE_ABI_SIZE(CERT_CHAIN_PARA, 32);
ZOLVANE_ABI_SIZE(CADES_SIGN_PARA, 56);
ZOLVANE_ABI_SIZE(CADES_SIGN_MESSAGE_PARA, 24);
ZOLVANE_ABI_SIZE(CADES_VERIFICATION_PARA, 56);
ZOLVANE_ABI_SIZE(CADES_VERIFY_MESSAGE_PARA, 24);
ZOLVANE_ABI_SIZE(CADES_SERVICE_CONNECTION_PARA, 24);

ZOLVANE_ABI_SIZE(CRYPTOAPI_BLOB, 16);
ZOLVANE_ABI_SIZE(CRYPT_ALGORITHM_IDENTIFIER, 24);
ZOLVANE_ABI_SIZE(CRYPT_BIT_BLOB, 24);
ZOLVANE_ABI_SIZE(CERT_PUBLIC_KEY_INFO, 48);
ZOLVANE_ABI_SIZE(CERT_EXTENSION, 32);
ZOLVANE_ABI_SIZE(FILETIME, 8);
ZOLVANE_ABI_SIZE(SYSTEMTIME, 16);
/* The sum: version with padding 8, serial 16, algorithm 24, issuer 16, two times 16, subject 16,
   public key 48, two unique ids 48, extension count with padding 8 and pointer 8, together 208. */
ZOLVANE_ABI_SIZE(CERT_INFO, 208);
ZOLVANE_ABI_SIZE(CERT_CONTEXT, 40);
ZOLVANE_ABI_SIZE(CERT_ISSUER_SERIAL_NUMBER, 32);
ZOLVANE_ABI_SIZE(CERT_ID, 40);
ZOLVANE_ABI_SIZE(CRYPT_ATTRIBUTE, 24);
ZOLVANE_ABI_SIZE(CRYPT_ATTRIBUTES, 16);
ZOLVANE_ABI_SIZE(CERT_TRUST_STATUS, 8);
ZOLVANE_ABI_SIZE(CERT_SIMPLE_CHAIN, 40);
ZOLVANE_ABI_SIZE(CERT_CHAIN_CONTEXT, 72);
ZOLVANE_ABI_SIZE(CERT_CHAIN_ELEMENT, 56);
ZOLVANE_ABI_SIZE(CRYPT_OID_INFO, 48);
ZOLVANE_ABI_SIZE(CADES_VERIFICATION_INFO, 40);
ZOLVANE_ABI_SIZE(PROV_PP_VERSION_EX, 20);

/* Sizes alone would not notice two members of equal width changing places; the offsets from here
   on do. */
ZOLVANE_ABI_OFFSET(CRYPTOAPI_BLOB, pbData, 8);
ZOLVANE_ABI_OFFSET(CERT_CHAIN_ELEMENT, pCertContext, 8);
ZOLVANE_ABI_OFFSET(CERT_CHAIN_ELEMENT, TrustStatus, 16);
ZOLVANE_ABI_OFFSET(CERT_CHAIN_ELEMENT, pwszExtendedErrorInfo, 48);
ZOLVANE_ABI_OFFSET(CRYPT_ALGORITHM_IDENTIFIER, Parameters, 8);
ZOLVANE_ABI_OFFSET(CRYPT_BIT_BLOB, cUnusedBits, 16);
ZOLVANE_ABI_OFFSET(CERT_PUBLIC_KEY_INFO, PublicKey, 24);
ZOLVANE_ABI_OFFSET(CERT_INFO, SerialNumber, 8);
ZOLVANE_ABI_OFFSET(CERT_INFO, SignatureAlgorithm, 24);
ZOLVANE_ABI_OFFSET(CERT_INFO, Issuer, 48);
ZOLVANE_ABI_OFFSET(CERT_INFO, NotBefore, 64);
ZOLVANE_ABI_OFFSET(CERT_INFO, NotAfter, 72);
ZOLVANE_ABI_OFFSET(CERT_INFO, Subject, 80);
/* The public key record begins where its first string pointer does, so this check and the next
   both expect 96. */
ZOLVANE_ABI_OFFSET(CERT_INFO, SubjectPublicKeyInfo, 96);
ZOLVANE_ABI_OFFSET(CERT_INFO, SubjectPublicKeyInfo.Algorithm.pszObjId, 96);
ZOLVANE_ABI_OFFSET(CERT_INFO, cExtension, 192);
ZOLVANE_ABI_OFFSET(CERT_INFO, rgExtension, 200);
ZOLVANE_ABI_OFFSET(CERT_CONTEXT, pbCertEncoded, 8);
ZOLVANE_ABI_OFFSET(CERT_CONTEXT, cbCertEncoded, 16);
ZOLVANE_ABI_OFFSET(CERT_CONTEXT, pCertInfo, 24);
ZOLVANE_ABI_OFFSET(CERT_CONTEXT, hCertStore, 32);
ZOLVANE_ABI_OFFSET(CERT_ISSUER_SERIAL_NUMBER, SerialNumber, 16);
ZOLVANE_ABI_OFFSET(CERT_ID, IssuerSerialNumber, 8);
/* The union starts at 8 and the issuer blob takes 16 bytes, which puts the serial number at 24. */
ZOLVANE_ABI_OFFSET(CERT_ID, IssuerSerialNumber.SerialNumber, 24);
ZOLVANE_ABI_OFFSET(SYSTEMTIME, wDay, 6);
ZOLVANE_ABI_OFFSET(SYSTEMTIME, wMilliseconds, 14);
/* TrustStatus starts at 4, so its two words are at 4 and 8, and cChain follows at 12. */
ZOLVANE_ABI_OFFSET(CERT_CHAIN_CONTEXT, TrustStatus.dwErrorStatus, 4);
ZOLVANE_ABI_OFFSET(CERT_CHAIN_CONTEXT, TrustStatus.dwInfoStatus, 8);
ZOLVANE_ABI_OFFSET(CERT_CHAIN_CONTEXT, cChain, 12);
ZOLVANE_ABI_OFFSET(CERT_CHAIN_CONTEXT, rgpChain, 16);
ZOLVANE_ABI_OFFSET(CERT_CHAIN_CONTEXT, ChainId, 52);
ZOLVANE_ABI_OFFSET(CERT_SIMPLE_CHAIN, TrustStatus, 4);
ZOLVANE_ABI_OFFSET(CERT_SIMPLE_CHAIN, rgpElement, 16);
ZOLVANE_ABI_OFFSET(CERT_CHAIN_PARA, RequestedUsage, 8);
ZOLVANE_ABI_OFFSET(CRYPT_OID_INFO, pszOID, 8);
ZOLVANE_ABI_OFFSET(CRYPT_OID_INFO, dwGroupId, 24);
/* Reached through the unnamed union, whose members are named as if they belonged to the record
   itself. */
ZOLVANE_ABI_OFFSET(CRYPT_OID_INFO, Algid, 28);
ZOLVANE_ABI_OFFSET(CRYPT_OID_INFO, ExtraInfo, 32);
ZOLVANE_ABI_OFFSET(CMSG_SIGNER_ENCODE_INFO, pCertInfo, 8);
ZOLVANE_ABI_OFFSET(CMSG_SIGNER_ENCODE_INFO, hCryptProv, 16);
ZOLVANE_ABI_OFFSET(CMSG_SIGNER_ENCODE_INFO, dwKeySpec, 24);
ZOLVANE_ABI_OFFSET(CMSG_SIGNER_ENCODE_INFO, HashAlgorithm, 32);
ZOLVANE_ABI_OFFSET(CMSG_SIGNER_ENCODE_INFO, cAuthAttr, 64);
ZOLVANE_ABI_OFFSET(CMSG_SIGNER_ENCODE_INFO, rgAuthAttr, 72);
ZOLVANE_ABI_OFFSET(CMSG_SIGNER_ENCODE_INFO, cUnauthAttr, 80);
ZOLVANE_ABI_OFFSET(CMSG_SIGNER_ENCODE_INFO, rgUnauthAttr, 88);
ZOLVANE_ABI_OFFSET(CMSG_SIGNED_ENCODE_INFO, rgSigners, 8);
ZOLVANE_ABI_OFFSET(CMSG_SIGNED_ENCODE_INFO, cCertEncoded, 16);
ZOLVANE_ABI_OFFSET(CMSG_SIGNED_ENCODE_INFO, rgCertEncoded, 24);
ZOLVANE_ABI_OFFSET(CMSG_SIGNED_ENCODE_INFO, rgCrlEncoded, 40);
ZOLVANE_ABI_OFFSET(CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA, dwSignerIndex, 16);
ZOLVANE_ABI_OFFSET(CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA, dwSignerType, 20);
ZOLVANE_ABI_OFFSET(CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA, pvSigner, 24);
ZOLVANE_ABI_OFFSET(CRYPT_SIGN_MESSAGE_PARA, pSigningCert, 8);
ZOLVANE_ABI_OFFSET(CRYPT_SIGN_MESSAGE_PARA, HashAlgorithm, 16);
ZOLVANE_ABI_OFFSET(CRYPT_SIGN_MESSAGE_PARA, cMsgCert, 48);
ZOLVANE_ABI_OFFSET(CRYPT_SIGN_MESSAGE_PARA, rgpMsgCert, 56);
ZOLVANE_ABI_OFFSET(CRYPT_SIGN_MESSAGE_PARA, dwFlags, 112);
ZOLVANE_ABI_OFFSET(CRYPT_SIGN_MESSAGE_PARA, dwInnerContentType, 116);
ZOLVANE_ABI_OFFSET(CRYPT_VERIFY_MESSAGE_PARA, hCryptProv, 8);
ZOLVANE_ABI_OFFSET(CRYPT_VERIFY_MESSAGE_PARA, pfnGetSignerCertificate, 16);
ZOLVANE_ABI_OFFSET(CRYPT_VERIFY_MESSAGE_PARA, pvGetArg, 24);
ZOLVANE_ABI_OFFSET(CADES_SIGN_PARA, pSignerCert, 8);
ZOLVANE_ABI_OFFSET(CADES_SIGN_PARA, szHashAlgorithm, 16);
ZOLVANE_ABI_OFFSET(CADES_SIGN_PARA, hAdditionalStore, 24);
ZOLVANE_ABI_OFFSET(CADES_SIGN_PARA, pTspConnectionPara, 32);
ZOLVANE_ABI_OFFSET(CRYPT_ATTRIBUTE, pszObjId, 0);
ZOLVANE_ABI_OFFSET(CRYPT_ATTRIBUTE, cValue, 8);
ZOLVANE_ABI_OFFSET(CRYPT_ATTRIBUTE, rgValue, 16);
ZOLVANE_ABI_OFFSET(CRYPT_ATTRIBUTES, rgAttr, 8);
ZOLVANE_ABI_OFFSET(CADES_SERVICE_CONNECTION_PARA, wszUri, 8);
ZOLVANE_ABI_OFFSET(CADES_SERVICE_CONNECTION_PARA, pAuthPara, 16);
ZOLVANE_ABI_OFFSET(CADES_SIGN_PARA, pCadesExtraPara, 48);
ZOLVANE_ABI_OFFSET(CADES_SIGN_MESSAGE_PARA, pSignMessagePara, 8);
ZOLVANE_ABI_OFFSET(CADES_SIGN_MESSAGE_PARA, pCadesSignPara, 16);
ZOLVANE_ABI_OFFSET(CADES_VERIFICATION_PARA, hStore, 24);
ZOLVANE_ABI_OFFSET(CADES_VERIFICATION_PARA, bReserved2, 32);
/* After the pointer pReserved3 at 40; bReserved2 at 32 has four bytes of padding behind it. */
ZOLVANE_ABI_OFFSET(CADES_VERIFICATION_PARA, dwCadesType, 48);
ZOLVANE_ABI_OFFSET(CADES_VERIFY_MESSAGE_PARA, pVerifyMessagePara, 8);
ZOLVANE_ABI_OFFSET(CADES_VERIFY_MESSAGE_PARA, pCadesVerifyPara, 16);
ZOLVANE_ABI_OFFSET(CADES_VERIFICATION_INFO, dwStatus, 4);
ZOLVANE_ABI_OFFSET(CADES_VERIFICATION_INFO, pSignerCert, 8);
ZOLVANE_ABI_OFFSET(CADES_VERIFICATION_INFO, pSigningTime, 16);
ZOLVANE_ABI_OFFSET(CADES_VERIFICATION_INFO, pSignatureTimeStampTime, 32);
ZOLVANE_ABI_OFFSET(PROV_PP_VERSION_EX, SKZI_Build, 4);

/* ---- constants -------------------------------------------------------------------------- */

#define PROV_GOST_2012_256 80u
/* The numbers 256 and 512 are key lengths in bits. The hash goes with the key, so a 512-bit key is
   used with CALG_GR3411_2012_512. */
#define PROV_GOST_2012_512 81u
#define GOST_PROVIDER_NAME "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider"

#define X509_ASN_ENCODING 0x00000001u
/* The certificate encoding lies in the low half and the message encoding in the high half, so both
   can be given in one DWORD: 0x00010001. */
#define PKCS_7_ASN_ENCODING 0x00010000u

/* CryptAcquireContextA flags */
#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CRYPT_NEWKEYSET 0x00000008u
#define CRYPT_DELETEKEYSET 0x00000010u
#define CRYPT_MACHINE_KEYSET 0x00000020u
/* Forbids any window of the provider. An operation that would have to ask for something then
   fails, with NTE_SILENT_CONTEXT, instead of waiting for a person. */
#define CRYPT_SILENT 0x00000040u

/* Provider parameters and their flags */
#define PP_ENUMCONTAINERS 2u
#define PP_NAME 4u
#define PP_VERSION 5u
#define PP_CONTAINER 6u
#define PP_KEYEXCHANGE_PIN 32u
/* The PIN parameter follows the key: AT_KEYEXCHANGE goes with 32 and AT_SIGNATURE with 33. */
#define PP_SIGNATURE_PIN 33u
#define PP_UNIQUE_CONTAINER 36u
#define PP_VERSION_EX 138u
#define CRYPT_FIRST 0x01u
/* An enumeration starts with CRYPT_FIRST and goes on with CRYPT_NEXT on the same provider handle,
   which keeps the position, until ERROR_NO_MORE_ITEMS. The naming flags are added to either:
   CRYPT_FIRST | CRYPT_FQCN is 0x11. */
#define CRYPT_NEXT 0x02u
#define CRYPT_UNIQUE 0x08u
#define CRYPT_FQCN 0x10u

/* Keys */
#define AT_KEYEXCHANGE 1u
#define AT_SIGNATURE 2u
/* Reads the certificate stored beside the key in its container; a key without one makes the call
   fail, which need not mean that the key is unusable. */
#define KP_CERTIFICATE 26u

/* Hashes */
#define HP_ALGID 1u
/* Reading the value finishes the hash, so no more data can be added. Setting it puts a ready value
   into a fresh hash, which is how a hash computed elsewhere gets signed. */
#define HP_HASHVAL 2u
#define HP_HASHSIZE 4u
#define HP_OID 10u
#define CALG_GR3411 0x801Eu
#define CALG_GR3411_2012_256 0x8021u
/* A 64-byte value; the 256-bit algorithm above gives 32 bytes. Buffers and length checks must
   follow the algorithm chosen. */
#define CALG_GR3411_2012_512 0x8022u

/* Certificates */
#define CERT_V1 0u
#define CERT_V2 1u
#define CERT_V3 2u
#define CERT_ID_ISSUER_SERIAL_NUMBER 1u
#define CERT_ID_KEY_IDENTIFIER 2u
#define CERT_ID_SHA1_HASH 3u
#define CERT_KEY_PROV_INFO_PROP_ID 2u
#define CERT_SHA1_HASH_PROP_ID 3u
#define CERT_HASH_PROP_ID CERT_SHA1_HASH_PROP_ID
#define CERT_MD5_HASH_PROP_ID 4u
#define CERT_KEY_SPEC_PROP_ID 6u
#define CERT_KEY_IDENTIFIER_PROP_ID 20u
/* With this flag the certificate context keeps the key handle, and the call reports that the
   caller must not release it. */
#define CRYPT_ACQUIRE_CACHE_FLAG 0x00000001u
#define CRYPT_ACQUIRE_USE_PROV_INFO_FLAG 0x00000002u
#define CRYPT_ACQUIRE_COMPARE_KEY_FLAG 0x00000004u
#define CRYPT_ACQUIRE_SILENT_FLAG 0x00000040u

/* Stores */
#define CERT_STORE_PROV_MEMORY ((const char*)(uintptr_t)2)
/* ADD_NEW fails with CRYPT_E_EXISTS when the certificate is already there; USE_EXISTING keeps the
   old entry, REPLACE_EXISTING puts the new one in its place, and ADD_ALWAYS allows duplicates. */
#define CERT_STORE_ADD_NEW 1u
#define CERT_STORE_ADD_USE_EXISTING 2u
#define CERT_STORE_ADD_REPLACE_EXISTING 3u
#define CERT_STORE_ADD_ALWAYS 4u
#define CERT_CLOSE_STORE_FORCE_FLAG 0x1u
/* Reports contexts still in use when the store is closed, where the force flag above frees them
   and leaves pointers to them dangling. */
#define CERT_CLOSE_STORE_CHECK_FLAG 0x2u
#define CERT_FIND_ANY 0u
#define CERT_FIND_SHA1_HASH 0x00010000u
/* The search type decides what pvFindPara points at: a CERT_ID for this one, a hash blob for
   CERT_FIND_SHA1_HASH. */
#define CERT_FIND_CERT_ID 0x00100000u

/* Names */
#define CERT_SIMPLE_NAME_STR 1u
#define CERT_OID_NAME_STR 2u
#define CERT_X500_NAME_STR 3u
#define CERT_NAME_STR_SEMICOLON_FLAG 0x40000000u
#define CERT_NAME_STR_NO_QUOTING_FLAG 0x10000000u
/* The format is a number in the low bits and the flags lie high, so one format joins several
   flags: CERT_X500_NAME_STR with this flag is 0x02000003. */
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000u

/* Object identifier information */
#define CRYPT_OID_INFO_OID_KEY 1u
#define CRYPT_OID_INFO_NAME_KEY 2u
#define CRYPT_OID_INFO_ALGID_KEY 3u
#define CRYPT_OID_INFO_SIGN_KEY 4u
#define CRYPT_HASH_ALG_OID_GROUP_ID 1u
#define CRYPT_ENCRYPT_ALG_OID_GROUP_ID 2u
#define CRYPT_PUBKEY_ALG_OID_GROUP_ID 3u
#define CRYPT_SIGN_ALG_OID_GROUP_ID 4u

/* Messages */
#define CMSG_DATA 1u
#define CMSG_SIGNED 2u
/* The signature travels without its content. A message made this way has to be opened with the
   same flag, and the content supplied separately. */
#define CMSG_DETACHED_FLAG 0x4u
#define CMSG_CONTENT_PARAM 2u
#define CMSG_BARE_CONTENT_PARAM 3u
/* Read the count first: it bounds the index for the signer parameters, as CMSG_CERT_COUNT_PARAM
   does for CMSG_CERT_PARAM. */
#define CMSG_SIGNER_COUNT_PARAM 5u
#define CMSG_SIGNER_CERT_INFO_PARAM 7u
#define CMSG_SIGNER_AUTH_ATTR_PARAM 9u
#define CMSG_SIGNER_UNAUTH_ATTR_PARAM 10u
#define CMSG_CERT_COUNT_PARAM 11u
#define CMSG_CERT_PARAM 12u
#define CMSG_ENCODED_MESSAGE 29u
#define CMSG_SIGNER_CERT_ID_PARAM 38u
#define CMSG_CTRL_VERIFY_SIGNATURE 1u
#define CMSG_CTRL_ADD_SIGNER 6u
#define CMSG_CTRL_ADD_CERT 10u
/* Takes the extended record with signer index and signer type, where CMSG_CTRL_VERIFY_SIGNATURE
   takes a CERT_INFO. The control argument is untyped, so a mix-up compiles. */
#define CMSG_CTRL_VERIFY_SIGNATURE_EX 19u
#define CMSG_VERIFY_SIGNER_PUBKEY 1u
#define CMSG_VERIFY_SIGNER_CERT 2u
#define CMSG_VERIFY_SIGNER_CHAIN 3u
#define CMSG_VERIFY_SIGNER_NULL 4u

/* Chains */
#define USAGE_MATCH_TYPE_AND 0u
#define USAGE_MATCH_TYPE_OR 1u
#define CERT_CHAIN_REVOCATION_CHECK_END_CERT 0x10000000u
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN 0x20000000u
/* The three flags differ in reach: the end certificate alone, the whole chain, or the chain
   without its root. */
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT 0x40000000u
#define CERT_TRUST_NO_ERROR 0x00000000u
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001u
#define CERT_TRUST_IS_NOT_TIME_NESTED 0x00000002u
#define CERT_TRUST_IS_REVOKED 0x00000004u
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008u
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE 0x00000010u
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020u
/* Not the same as revoked: no answer could be had. It can come with the offline bit, giving
   0x01000040, so an exact comparison with 0x40 would miss that case. */
#define CERT_TRUST_REVOCATION_STATUS_UNKNOWN 0x00000040u
#define CERT_TRUST_IS_CYCLIC 0x00000080u
#define CERT_TRUST_INVALID_EXTENSION 0x00000100u
#define CERT_TRUST_INVALID_POLICY_CONSTRAINTS 0x00000200u
#define CERT_TRUST_INVALID_BASIC_CONSTRAINTS 0x00000400u
#define CERT_TRUST_INVALID_NAME_CONSTRAINTS 0x00000800u
#define CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT 0x00001000u
#define CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT 0x00002000u
#define CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT 0x00004000u
#define CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT 0x00008000u
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000u
#define CERT_TRUST_IS_OFFLINE_REVOCATION 0x01000000u
#define CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY 0x02000000u
#define CERT_TRUST_IS_EXPLICIT_DISTRUST 0x04000000u

/* CAdES */
#define CADES_DEFAULT 0u
#define CADES_BES 1u
#define CADES_T 5u
/* Forms are whole values and not flags: 0x5D contains the bits of both 5 and 1, so a mask test for
   CADES_T or CADES_BES would match it too. Compare with ==. */
#define CADES_X_LONG_TYPE_1 0x5Du
#define CADES_VERIFY_SUCCESS 0u
#define CADES_VERIFY_SIGNER_NOT_FOUND 2u
#define CADES_VERIFY_INVALID_REFS_AND_VALUES 1u
/* Statuses are compared whole as well: 3 is not a mixture of 1 and 2. The list is not in numeric
   order. */
#define CADES_VERIFY_NO_VALID_SIGNATURE_TIMESTAMP 3u
#define CADES_VERIFY_REFS_AND_VALUES_NO_MATCH 4u
#define CADES_VERIFY_END_CERT_REVOCATION 6u
#define CADES_VERIFY_NO_VALID_CADES_C_TIMESTAMP 9u
#define CADES_VERIFY_NO_CHAIN 5u
#define CADES_VERIFY_BAD_SIGNATURE 8u

/* FormatMessageA */
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
/* Needed when no arguments are passed: a system text may contain inserts such as %1, and without
   this flag the call would look for their values. */
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

/* Error codes, as GetLastError returns them */
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_CALL_NOT_IMPLEMENTED 120u
#define ERROR_INSUFFICIENT_BUFFER 122u
/* The usual answer when a buffer is too small; the length argument then holds the size needed, so
   the call can be repeated with a larger buffer. */
#define ERROR_MORE_DATA 234u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_MR_MID_NOT_FOUND 317u
/* A contacted service: it did not answer in time, could not be reached, or its answer is no
   valid reply (nonsense, too large, or a reply whose checks fail). */
#define ERROR_WINHTTP_TIMEOUT 12002u
#define ERROR_WINHTTP_CANNOT_CONNECT 12029u
#define ERROR_WINHTTP_INVALID_SERVER_RESPONSE 12152u
#define ERROR_RESOURCE_LANG_NOT_FOUND 15100u
/* Codes from here on have the top bit set and are negative in a signed 32-bit integer, so keep
   them in a DWORD. The low 16 bits, 0x57, are 87, the number of ERROR_INVALID_PARAMETER, but the
   two codes do not compare equal. */
#define E_INVALIDARG 0x80070057u
#define NTE_BAD_UID 0x80090001u
#define NTE_BAD_HASH 0x80090002u
#define NTE_BAD_KEY 0x80090003u
#define NTE_BAD_LEN 0x80090004u
#define NTE_BAD_DATA 0x80090005u
#define NTE_BAD_SIGNATURE 0x80090006u
#define NTE_BAD_ALGID 0x80090008u
#define NTE_BAD_FLAGS 0x80090009u
#define NTE_BAD_TYPE 0x8009000Au
#define NTE_BAD_HASH_STATE 0x8009000Cu
#define NTE_NO_KEY 0x8009000Du
#define NTE_NO_MEMORY 0x8009000Eu
#define NTE_BAD_PUBLIC_KEY 0x80090015u
#define NTE_BAD_KEYSET 0x80090016u
#define NTE_PROV_TYPE_NOT_DEF 0x80090017u
#define NTE_KEYSET_NOT_DEF 0x80090019u
#define NTE_BAD_KEYSET_PARAM 0x8009001Fu
#define NTE_FAIL 0x80090020u
/* The counterpart of CRYPT_SILENT: the operation needed a window that the context does not allow. */
#define NTE_SILENT_CONTEXT 0x80090022u
#define CRYPT_E_AUTH_ATTR_MISSING 0x80091006u
#define CRYPT_E_NOT_FOUND 0x80092004u
#define CRYPT_E_EXISTS 0x80092005u
#define CRYPT_E_NO_KEY_PROPERTY 0x8009200Bu
#define CRYPT_E_ASN1_BADTAG 0x8009310Bu
#define CRYPT_E_REVOKED 0x80092010u
/* The revocation source could not be reached, which says nothing about the certificate;
   CRYPT_E_REVOKED is an actual answer. */
#define CRYPT_E_REVOCATION_OFFLINE 0x80092013u
#define CERT_E_UNTRUSTEDROOT 0x800B0109u
#define SCARD_E_NO_SUCH_CERTIFICATE 0x8010002Cu
/* A wrong PIN, reported as a smart-card code and so outside the NTE_ range. */
#define SCARD_W_WRONG_CHV 0x8010006Bu

/* ---- entry points ----------------------------------------------------------------------- */

typedef BOOL (*PFN_CryptAcquireContextA)(HCRYPTPROV* phProv, const char* szContainer,
                                         const char* szProvider, DWORD dwProvType, DWORD dwFlags);
typedef BOOL (*PFN_CryptReleaseContext)(HCRYPTPROV hProv, DWORD dwFlags);
/* Called twice for data of unknown size: with a null pbData it stores the length in pdwDataLen,
   then it fills a buffer of that length. On return the length is what was really written. */
typedef BOOL (*PFN_CryptGetProvParam)(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData,
                                      DWORD* pdwDataLen, DWORD dwFlags);
/* There is no length argument, so the provider takes it from the parameter or the data: a PIN must
   end in a zero byte. */
typedef BOOL (*PFN_CryptSetProvParam)(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData,
                                      DWORD dwFlags);
typedef BOOL (*PFN_CryptGetUserKey)(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);
typedef BOOL (*PFN_CryptGetKeyParam)(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                     DWORD dwFlags);
typedef BOOL (*PFN_CryptDestroyKey)(HCRYPTKEY hKey);
/* pInfo needs more than sizeof(CERT_PUBLIC_KEY_INFO), since the strings and key bytes follow the
   record in the same buffer. Its pointers lead into that buffer, so a byte copy of it still points
   at the old one. */
typedef BOOL (*PFN_CryptExportPublicKeyInfo)(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey,
                                             DWORD dwKeySpec, DWORD dwCertEncodingType,
                                             CERT_PUBLIC_KEY_INFO* pInfo, DWORD* pcbInfo);
typedef BOOL (*PFN_CryptImportPublicKeyInfo)(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType,
                                             CERT_PUBLIC_KEY_INFO* pInfo, HCRYPTKEY* phKey);
/* pfCallerFreeProvOrNCryptKey settles ownership: release the handle only when it comes back true. */
typedef BOOL (*PFN_CryptAcquireCertificatePrivateKey)(
    PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey, DWORD* pdwKeySpec,
    BOOL* pfCallerFreeProvOrNCryptKey);

/* hKey is 0 for a plain hash. The hash belongs to hProv, so destroy it before that provider handle
   is released. */
typedef BOOL (*PFN_CryptCreateHash)(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                                    HCRYPTHASH* phHash);
/* Can be called repeatedly to add to one hash. The length is a DWORD, so data of 4 GiB or more has
   to go in several calls. */
typedef BOOL (*PFN_CryptHashData)(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen,
                                  DWORD dwFlags);
typedef BOOL (*PFN_CryptGetHashParam)(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData,
                                      DWORD* pdwDataLen, DWORD dwFlags);
/* Without a length argument the provider reads as many bytes as the hash algorithm has, 32 or 64
   for the 2012 ones; check the buffer before the call. */
typedef BOOL (*PFN_CryptSetHashParam)(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData,
                                      DWORD dwFlags);
typedef BOOL (*PFN_CryptDestroyHash)(HCRYPTHASH hHash);
/* The private key is not an argument: dwKeySpec picks it from the container of the provider handle
   the hash was created with. */
typedef BOOL (*PFN_CryptSignHashA)(HCRYPTHASH hHash, DWORD dwKeySpec, const char* szDescription,
                                   DWORD dwFlags, BYTE* pbSignature, DWORD* pdwSigLen);
typedef BOOL (*PFN_CryptVerifySignatureA)(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen,
                                          HCRYPTKEY hPubKey, const char* szDescription,
                                          DWORD dwFlags);

/* For CMSG_SIGNED, pvMsgEncodeInfo points at a CMSG_SIGNED_ENCODE_INFO. Failure is a NULL handle
   here, not a FALSE. */
typedef HCRYPTMSG (*PFN_CryptMsgOpenToEncode)(DWORD dwMsgEncodingType, DWORD dwFlags,
                                              DWORD dwMsgType, const void* pvMsgEncodeInfo,
                                              char* pszInnerContentObjID,
                                              CMSG_STREAM_INFO* pStreamInfo);
typedef HCRYPTMSG (*PFN_CryptMsgOpenToDecode)(DWORD dwMsgEncodingType, DWORD dwFlags,
                                              DWORD dwMsgType, HCRYPTPROV_LEGACY hCryptProv,
                                              CERT_INFO* pRecipientInfo,
                                              CMSG_STREAM_INFO* pStreamInfo);
/* fFinal marks the last block. Decoding a detached message takes two rounds, each ended by its own
   final call: first the encoded signature, then the content. */
typedef BOOL (*PFN_CryptMsgUpdate)(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData,
                                   BOOL fFinal);
typedef BOOL (*PFN_CryptMsgGetParam)(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex,
                                     void* pvData, DWORD* pcbData);
typedef BOOL (*PFN_CryptMsgControl)(HCRYPTMSG hCryptMsg, DWORD dwFlags, DWORD dwCtrlType,
                                    const void* pvCtrlPara);
typedef BOOL (*PFN_CryptMsgClose)(HCRYPTMSG hCryptMsg);

/* The context keeps its own copy of the encoded bytes, so the input buffer may go afterwards. NULL
   means the bytes could not be read as a certificate. */
typedef PCCERT_CONTEXT (*PFN_CertCreateCertificateContext)(DWORD dwCertEncodingType,
                                                           const BYTE* pbCertEncoded,
                                                           DWORD cbCertEncoded);
typedef BOOL (*PFN_CertFreeCertificateContext)(PCCERT_CONTEXT pCertContext);
/* lpszStoreProvider may be a small integer cast to a pointer, as CERT_STORE_PROV_MEMORY is, so it
   must not be followed or printed as text. */
typedef HCERTSTORE (*PFN_CertOpenStore)(const char* lpszStoreProvider, DWORD dwEncodingType,
                                        HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags,
                                        const void* pvPara);
typedef HCERTSTORE (*PFN_CertOpenSystemStoreA)(HCRYPTPROV_LEGACY hProv,
                                               const char* szSubsystemProtocol);
typedef BOOL (*PFN_CertCloseStore)(HCERTSTORE hCertStore, DWORD dwFlags);
/* The store takes its own copy or reference, so the caller still frees pCertContext. A context
   returned through ppStoreContext is freed separately; pass NULL when it is not wanted. */
typedef BOOL (*PFN_CertAddCertificateContextToStore)(HCERTSTORE hCertStore,
                                                     PCCERT_CONTEXT pCertContext,
                                                     DWORD dwAddDisposition,
                                                     PCCERT_CONTEXT* ppStoreContext);
/* pPrevCertContext is freed by the call, even when nothing more is found. In a loop, pass the last
   result and do not free it as well; when leaving early, free the one in hand. */
typedef PCCERT_CONTEXT (*PFN_CertFindCertificateInStore)(HCERTSTORE hCertStore,
                                                         DWORD dwCertEncodingType,
                                                         DWORD dwFindFlags, DWORD dwFindType,
                                                         const void* pvFindPara,
                                                         PCCERT_CONTEXT pPrevCertContext);
/* TRUE says only that a chain was built. Whether it is valid stands in its TrustStatus, so an
   expired certificate can still give TRUE. */
typedef BOOL (*PFN_CertGetCertificateChain)(HCERTCHAINENGINE hChainEngine,
                                            PCCERT_CONTEXT pCertContext, FILETIME* pTime,
                                            HCERTSTORE hAdditionalStore,
                                            CERT_CHAIN_PARA* pChainPara, DWORD dwFlags,
                                            void* pvReserved, PCCERT_CHAIN_CONTEXT* ppChainContext);
typedef void (*PFN_CertFreeCertificateChain)(PCCERT_CHAIN_CONTEXT pChainContext);
typedef void (*PFN_CertFreeCertificateChainEngine)(HCERTCHAINENGINE hChainEngine);
typedef BOOL (*PFN_CertGetCertificateContextProperty)(PCCERT_CONTEXT pCertContext, DWORD dwPropId,
                                                      void* pvData, DWORD* pcbData);
/* Returns a count of characters with the terminating zero, so an empty result is 1. A null buffer
   with csz 0 asks for the size needed. */
typedef DWORD (*PFN_CertNameToStrA)(DWORD dwCertEncodingType, CERT_NAME_BLOB* pName,
                                    DWORD dwStrType, char* psz, DWORD csz);

/* The record belongs to the provider: it is not freed by the caller, and NULL means that no entry
   was found. */
typedef const CRYPT_OID_INFO* (*PFN_CryptFindOIDInfo)(DWORD dwKeyType, void* pvKey,
                                                      DWORD dwGroupId);
typedef BOOL (*PFN_FileTimeToSystemTime)(const FILETIME* lpFileTime, SYSTEMTIME* lpSystemTime);
/* Read it right after the failed call, before any cleanup, since another provider call may
   overwrite the code. */
typedef DWORD (*PFN_GetLastError)(void);
/* With FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer is really a char** receiving LocalFree memory. */
typedef DWORD (*PFN_FormatMessageA)(DWORD dwFlags, const void* lpSource, DWORD dwMessageId,
                                    DWORD dwLanguageId, char* lpBuffer, DWORD nSize,
                                    va_list* Arguments);
/* Returns NULL on success and the handle itself on failure, the reverse of what a pointer result
   suggests. */
typedef HLOCAL (*PFN_LocalFree)(HLOCAL hMem);

/* CAdES library: the signed blob comes back with its data, both released with LocalFree. */
typedef BOOL (*PFN_CadesSignHash)(CADES_SIGN_MESSAGE_PARA* pSignPara, const BYTE* pbHash,
                                  DWORD cbHash, const char* pszInnerContentObjID,
                                  CRYPT_DATA_BLOB** ppSignedBlob);
/* Works on a finished hash, so pbHash has to be computed with the algorithm that pHashAlgorithm
   names. The details come back in a record of their own, released by the call below. */
typedef BOOL (*PFN_CadesVerifyHash)(CADES_VERIFY_MESSAGE_PARA* pVerifyPara, DWORD dwSignerIndex,
                                    const BYTE* pbDetachedSignBlob, DWORD cbDetachedSignBlob,
                                    const BYTE* pbHash, DWORD cbHash,
                                    CRYPT_ALGORITHM_IDENTIFIER* pHashAlgorithm,
                                    CADES_VERIFICATION_INFO** ppVerificationInfo);
typedef BOOL (*PFN_CadesFreeVerificationInfo)(CADES_VERIFICATION_INFO* pVerificationInfo);
/* Raises signer dwSignatureIndex of a message opened to decode to the form pCadesSignPara names;
   the raised message is then the message's CMSG_ENCODED_MESSAGE. */
typedef BOOL (*PFN_CadesMsgEnhanceSignature)(HCRYPTMSG hCryptMsg, DWORD dwSignatureIndex,
                                             CADES_SIGN_PARA* pCadesSignPara);
/* A CAdES message over the content rgpbToBeSigned (one piece unless fDetachedSignature), which
   it carries unless fDetachedSignature; the blob is released as CadesSignHash's. */
typedef BOOL (*PFN_CadesSignMessage)(CADES_SIGN_MESSAGE_PARA* pSignPara, BOOL fDetachedSignature,
                                     DWORD cToBeSigned, const BYTE* rgpbToBeSigned[],
                                     DWORD rgcbToBeSigned[], CRYPT_DATA_BLOB** ppSignedBlob);

#ifdef __cplusplus
}
#endif

#endif /* ZOLVANE_PROVIDER_CRYPTOAPI_H */
