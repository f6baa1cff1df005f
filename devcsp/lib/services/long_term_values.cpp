/*
 * Attaches to a CMS signer the evidence needed to verify it later, and checks that evidence.
 * Adding proves the certificate chain, stores certificates and revocation data both whole and as
 * hashed references in unsigned attributes, and then has a time-stamp made over the signature and
 * the references. Checking decodes the stored values, matches their hashes with the references,
 * looks for proof that the signer's certificate was good and verifies the time-stamp. Both
 * directions build the time-stamped octets with cadesCImprintData, which needs the signature
 * time-stamp attribute to be on the signer already.
 */
#include "devcsp/lib/services/long_term_values.h"

#include <openssl/err.h>
#include <openssl/ocsp.h>

#include <algorithm>

#include "devcsp/lib/core/cms_signer.h"
#include "devcsp/lib/services/timestamp.h"
#include "devcsp/lib/services/trust_store.h"

namespace devcsp {
namespace {

using Asn1ObjectPtr = OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;
using OcspBasicPtr = OsslPtr<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using OcspCertIdPtr = OsslPtr<OCSP_CERTID, OCSP_CERTID_free>;

// Read for the imprint but never added here, and left out of kLongTermOids: a signature with only
// this time-stamp has no long-term values yet.
constexpr const char* kSignatureTimestamp = "1.2.840.113549.1.9.16.2.14";
constexpr const char* kCertificateRefs = "1.2.840.113549.1.9.16.2.21";
constexpr const char* kRevocationRefs = "1.2.840.113549.1.9.16.2.22";
constexpr const char* kCertificateValues = "1.2.840.113549.1.9.16.2.23";
constexpr const char* kRevocationValues = "1.2.840.113549.1.9.16.2.24";
constexpr const char* kCadesCTimestamp = "1.2.840.113549.1.9.16.2.25";
constexpr const char* kLongTermOids[] = {kCertificateRefs, kRevocationRefs, kCertificateValues,
                                         kRevocationValues, kCadesCTimestamp};

constexpr std::uint8_t kTagOctetString = 0x04;

// Given a null pointer, OpenSSL's i2d functions allocate the buffer themselves; owned frees it
// once the bytes are copied. Failure comes back as empty Bytes, so callers test for emptiness.
template <typename T>
Bytes derOf(const T* object, int (*encode)(const T*, unsigned char**)) {
    unsigned char* der = nullptr;
    const int length = encode(object, &der);
    const OsslBuffer<unsigned char> owned(der);
    return length <= 0 ? Bytes() : Bytes(der, der + length);
}

// The items must be complete encodings already; they are joined in the given order, without the
// sorting a SET would need.
Bytes sequence(const std::vector<Bytes>& items, std::uint8_t tag = kTagSequence) {
    Bytes content;
    for (const Bytes& item : items) content.insert(content.end(), item.begin(), item.end());
    Bytes out;
    appendTlv(out, tag, content);
    return out;
}

// 0xA0 marks a constructed, context-specific tag and the number fills the low five bits, so 4
// gives 0xA4. Numbers must stay below 31, where the one-byte form ends.
Bytes explicitTag(std::uint8_t number, const Bytes& inner) {
    Bytes out;
    appendTlv(out, static_cast<std::uint8_t>(0xA0 | number), inner);
    return out;
}

// OtherHash in its OtherHashAlgAndValue form: the GOST hash and the hash of `data`.
std::optional<Bytes> otherHash(const GostHash& hash, ByteView data) {
    const auto oid = oidItem(hash.oid);
    const auto digest = digestOf(hash, data);
    if (!oid || !digest) return std::nullopt;
    Bytes value;
    appendTlv(value, kTagOctetString, *digest);
    // The algorithm is a SEQUENCE with the OID alone, followed by the hash octets; collectHashes
    // recognises references by this shape.
    return sequence({sequence({*oid}), value});
}

// The view borrows the bytes, so they must outlive it.
ByteView viewOf(const Bytes& bytes) { return ByteView(bytes.data(), bytes.size()); }

// OtherCertID: the certificate's hash and its issuer and serial number.
std::optional<Bytes> otherCertId(const GostHash& hash, X509* certificate) {
    const Bytes der = derOf<X509>(certificate, i2d_X509);
    const Bytes issuer = derOf<X509_NAME>(X509_get_issuer_name(certificate), i2d_X509_NAME);
    const Bytes serial = derOf<ASN1_INTEGER>(X509_get0_serialNumber(certificate), i2d_ASN1_INTEGER);
    const auto hashed = otherHash(hash, viewOf(der));
    // An encoding that failed is empty, and one missing part means no reference at all.
    if (der.empty() || issuer.empty() || serial.empty() || !hashed) return std::nullopt;
    // GeneralNames holding one directoryName, [4] EXPLICIT since Name is a CHOICE.
    return sequence({*hashed, sequence({sequence({explicitTag(4, issuer)}), serial})});
}

// CrlOcspRef for one proof.
std::optional<Bytes> revocationRef(const GostHash& hash, const RevocationProof& proof) {
    // Hashes the proof's bytes as they were received. The same bytes go into the revocation
    // values, so checkLongTermValues gets the same hash from them.
    const auto hashed = otherHash(hash, viewOf(proof.der));
    if (!hashed) return std::nullopt;
    const unsigned char* cursor = proof.der.data();
    if (!proof.fromOcsp) {
        const X509CrlPtr crl(d2i_X509_CRL(nullptr, &cursor, static_cast<long>(proof.der.size())));
        if (crl == nullptr) return std::nullopt;
        std::vector<Bytes> identifier{
            derOf<X509_NAME>(X509_CRL_get_issuer(crl.get()), i2d_X509_NAME),
            derOf<ASN1_TIME>(X509_CRL_get0_lastUpdate(crl.get()), i2d_ASN1_TIME)};
        // A CRL without a number gives null here, and its identifier then has just the issuer and
        // the issue time.
        const Asn1IntegerPtr number(static_cast<ASN1_INTEGER*>(
            X509_CRL_get_ext_d2i(crl.get(), NID_crl_number, nullptr, nullptr)));
        if (number != nullptr)
            identifier.push_back(derOf<ASN1_INTEGER>(number.get(), i2d_ASN1_INTEGER));
        ERR_clear_error();
        // From the outside in: the reference, [0] for CRLs, the list's wrapper, the list itself,
        // and its one entry of hash and identifier. Each proof gets a reference of its own, so the
        // list holds a single entry.
        return sequence(
            {explicitTag(0, sequence({sequence({sequence({*hashed, sequence(identifier)})})}))});
    }
    const OcspBasicPtr basic(
        d2i_OCSP_BASICRESP(nullptr, &cursor, static_cast<long>(proof.der.size())));
    const ASN1_OCTET_STRING* keyHash = nullptr;
    const X509_NAME* name = nullptr;
    if (basic == nullptr || OCSP_resp_get0_id(basic.get(), &keyHash, &name) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    // A responder is named either by its name, [1], or by the hash of its key, [2]; OpenSSL fills
    // one of the two pointers and leaves the other null.
    const Bytes responder =
        name != nullptr ? explicitTag(1, derOf<X509_NAME>(name, i2d_X509_NAME))
                        : explicitTag(2, derOf<ASN1_OCTET_STRING>(keyHash, i2d_ASN1_OCTET_STRING));
    const Bytes producedAt = derOf<ASN1_GENERALIZEDTIME>(OCSP_resp_get0_produced_at(basic.get()),
                                                         i2d_ASN1_GENERALIZEDTIME);
    // Nested like the CRL form but under [1], and with the identifier before the hash instead of
    // after it.
    return sequence({explicitTag(
        1, sequence({sequence({sequence({sequence({responder, producedAt}), *hashed})})}))});
}

// The value must be a complete SEQUENCE, tag and length included. OpenSSL copies it, so the
// caller's bytes may go afterwards. An empty value, the sign of a failed encoding, is refused.
Status addAttribute(CMS_SignerInfo* signer, const char* oid, const Bytes& value) {
    const Asn1ObjectPtr type(OBJ_txt2obj(oid, 1));
    if (type == nullptr || value.empty() ||
        CMS_unsigned_add1_attr_by_OBJ(signer, type.get(), V_ASN1_SEQUENCE, value.data(),
                                      static_cast<int>(value.size())) != 1) {
        ERR_clear_error();
        return NTE_FAIL;
    }
    return kOk;
}

// Gives the first attribute of this type, or null. The pointer belongs to the signer and must not
// be freed. The error queue is cleared because absence is an ordinary result here.
X509_ATTRIBUTE* attributeOf(CMS_SignerInfo* signer, const char* oid) {
    const Asn1ObjectPtr type(OBJ_txt2obj(oid, 1));
    const int index = type == nullptr ? -1 : CMS_unsigned_get_attr_by_OBJ(signer, type.get(), -1);
    ERR_clear_error();
    return index < 0 ? nullptr : CMS_unsigned_get_attr(signer, index);
}

// The one value of an attribute, as DER.
std::optional<Bytes> valueOf(CMS_SignerInfo* signer, const char* oid) {
    X509_ATTRIBUTE* attribute = attributeOf(signer, oid);
    // With several values it would be open which one is meant, so the attribute then counts as
    // absent.
    if (attribute == nullptr || X509_ATTRIBUTE_count(attribute) != 1) return std::nullopt;
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    if (value == nullptr || value->type != V_ASN1_SEQUENCE) return std::nullopt;
    // OpenSSL keeps a SEQUENCE in an ASN1_TYPE as its whole encoding, so these bytes start with
    // the tag, as itemsOf expects.
    const ASN1_STRING* der = value->value.sequence;
    return Bytes(ASN1_STRING_get0_data(der), ASN1_STRING_get0_data(der) + ASN1_STRING_length(der));
}

// What the CAdES-C time-stamp covers: the signature value's octets, then the signature-time-
// stamp, complete-certificate-references and complete-revocation-references attributes whole.
std::optional<Bytes> cadesCImprintData(CMS_SignerInfo* signer) {
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
    if (value == nullptr) return std::nullopt;
    Bytes data(ASN1_STRING_get0_data(value),
               ASN1_STRING_get0_data(value) + ASN1_STRING_length(value));
    // The order is part of the imprint: changing it would invalidate every time-stamp made so far.
    // A missing attribute gives no imprint at all rather than a shorter one.
    for (const char* oid : {kSignatureTimestamp, kCertificateRefs, kRevocationRefs}) {
        X509_ATTRIBUTE* attribute = attributeOf(signer, oid);
        const Bytes der =
            attribute == nullptr ? Bytes() : derOf<X509_ATTRIBUTE>(attribute, i2d_X509_ATTRIBUTE);
        if (der.empty()) return std::nullopt;
        data.insert(data.end(), der.begin(), der.end());
    }
    return data;
}

// The items of a SEQUENCE OF, each whole.
std::optional<std::vector<Bytes>> itemsOf(ByteView der, std::uint8_t tag = kTagSequence) {
    auto outer = takeTlv(der);
    // takeTlv moves der past the item it reads, so anything left over is trailing data and is
    // refused. An empty SEQUENCE is valid and gives an empty list, not nothing.
    if (!outer || outer->tag != tag || !der.empty()) return std::nullopt;
    std::vector<Bytes> items;
    ByteView rest = outer->content;
    while (!rest.empty()) {
        const auto item = takeTlv(rest);
        if (!item) return std::nullopt;
        items.emplace_back(item->whole.begin(), item->whole.end());
    }
    return items;
}

// Every OtherHash value (the hash octets) found under `der`, in order, at any depth: the
// references are matched by these alone.
void collectHashes(ByteView der, std::vector<Bytes>& out) {
    while (!der.empty()) {
        const auto item = takeTlv(der);
        if (!item) return;
        // OtherHashAlgAndValue: SEQUENCE { SEQUENCE { OID ... }, OCTET STRING }.
        if (item->tag == kTagSequence) {
            // Looks ahead on copies of the view, so item->content is still whole for the descent
            // below.
            ByteView inside = item->content;
            const auto first = takeTlv(inside);
            const auto second = first ? takeTlv(inside) : std::nullopt;
            ByteView algorithm = first ? first->content : ByteView();
            const auto oid =
                first && first->tag == kTagSequence ? takeTlv(algorithm) : std::nullopt;
            // All of the shape must fit, with nothing after the octets. A name's SEQUENCE { OID,
            // string } does not match, because its first item is not a SEQUENCE.
            if (oid && oid->tag == kTagOid && second && second->tag == kTagOctetString &&
                inside.empty()) {
                out.emplace_back(second->content.begin(), second->content.end());
                continue;
            }
        }
        // 0x20 is the bit for constructed encodings: 0x30 and 0xA0 have it and are searched
        // inside, 0x04 does not and is passed over.
        if ((item->tag & 0x20) != 0) collectHashes(item->content, out);
    }
}

// Sorts its own copies, since order may differ: references follow the order of the proofs, but the
// values put CRLs before OCSP answers. Proofs in the order answer, CRL are thus stored as CRL,
// answer. Repeats still count, so A, A, B does not equal A, B.
bool sameHashes(std::vector<Bytes> a, std::vector<Bytes> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

// Stored values are hashed again with the signer's own digest algorithm; checkLongTermValues
// treats null as invalid values.
const GostHash* hashOfSigner(CMS_SignerInfo* signer) {
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digest, nullptr);
    return digest == nullptr ? nullptr : gostHashOf(digest);
}

// Whether one of the revocation values shows `certificate` good: a CRL of its issuer that the
// issuer's key verifies and that does not list it, or an OCSP answer that says good.
bool shownGood(X509* certificate, const std::vector<X509Ptr>& certificates,
               const std::vector<Bytes>& crls, const std::vector<Bytes>& answers) {
    X509* issuer = nullptr;
    for (const X509Ptr& candidate : certificates) {
        if (X509_check_issued(candidate.get(), certificate) == X509_V_OK) issuer = candidate.get();
    }
    // CRLs are matched by the issuer's name and key, and OCSP entries by an identifier computed
    // from the issuer, so nothing can be shown without it.
    if (issuer == nullptr) return false;
    for (const Bytes& der : crls) {
        const unsigned char* cursor = der.data();
        const X509CrlPtr crl(d2i_X509_CRL(nullptr, &cursor, static_cast<long>(der.size())));
        X509_REVOKED* entry = nullptr;
        if (crl != nullptr &&
            X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_subject_name(issuer)) == 0 &&
            X509_CRL_verify(crl.get(), X509_get0_pubkey(issuer)) == 1) {
            // The first CRL that verifies decides, and neither later CRLs nor OCSP answers are
            // consulted. OpenSSL returns 0 for a certificate not listed and 2 for an entry that
            // removes it from the CRL; both count as good.
            return X509_CRL_get0_by_cert(crl.get(), &entry, certificate) != 1;
        }
    }
    // Reached only when no CRL decided. The trusted store is needed because the responder's
    // certificate has to chain up to it.
    auto trust = trustMaterial();
    for (const Bytes& der : answers) {
        const unsigned char* cursor = der.data();
        const OcspBasicPtr basic(
            d2i_OCSP_BASICRESP(nullptr, &cursor, static_cast<long>(der.size())));
        // The list only borrows the certificates: sk_X509_free releases the list and leaves its
        // members to their owner.
        STACK_OF(X509)* known = sk_X509_new_null();
        for (const X509Ptr& member : certificates) sk_X509_push(known, member.get());
        const bool verified = basic != nullptr && trust && known != nullptr &&
                              OCSP_basic_verify(basic.get(), known, trust->store.get(), 0) == 1;
        sk_X509_free(known);
        // Having verified in the condition keeps the entries of an unverified answer from being
        // read.
        for (int i = 0; verified && i < OCSP_resp_count(basic.get()); ++i) {
            OCSP_SINGLERESP* single = OCSP_resp_get0(basic.get(), i);
            const OCSP_CERTID* id = OCSP_SINGLERESP_get0_id(single);
            ASN1_OBJECT* algorithm = nullptr;
            OCSP_id_get0_info(nullptr, &algorithm, nullptr, nullptr, const_cast<OCSP_CERTID*>(id));
            // An OCSP identifier holds hashes of the issuer's name and key, so the one to compare
            // with must be made with the digest this entry uses. An entry with a digest OpenSSL
            // does not know is skipped.
            const EVP_MD* md = EVP_get_digestbyobj(algorithm);
            const OcspCertIdPtr wanted(md == nullptr ? nullptr
                                                     : OCSP_cert_to_id(md, certificate, issuer));
            if (wanted != nullptr && OCSP_id_cmp(wanted.get(), id) == 0) {
                // The first matching entry decides; revoked and unknown both give false.
                return OCSP_single_get0_status(single, nullptr, nullptr, nullptr, nullptr) ==
                       V_OCSP_CERTSTATUS_GOOD;
            }
        }
    }
    return false;
}

}  // namespace

bool hasLongTermValues(CMS_SignerInfo* signer) {
    // One of the five is enough, so an incomplete set counts too, and checkLongTermValues finds it
    // invalid.
    return std::any_of(std::begin(kLongTermOids), std::end(kLongTermOids),
                       [&](const char* oid) { return attributeOf(signer, oid) != nullptr; });
}

Status addLongTermValues(CMS_SignerInfo* signer, X509* certificate, const GostHash& hash,
                         const std::string& url) {
    // The chain is proven and all references and values are encoded before the first attribute is
    // added, so a failure up to that point leaves the signer as it was.
    ChainProof proof;
    if (const Status status = proveChain(certificate, hash, proof); status != kOk) {
        return status;
    }
    std::vector<Bytes> certificateRefs;
    std::vector<Bytes> certificateValues;
    // Starts after the first member, so a chain of three gives two references and two values. Each
    // reference goes with one value, as the comparison of hashes in checkLongTermValues requires.
    for (std::size_t i = 1; i < proof.chain.size(); ++i) {
        const auto id = otherCertId(hash, proof.chain[i].get());
        if (!id) return NTE_FAIL;
        certificateRefs.push_back(*id);
        certificateValues.push_back(derOf<X509>(proof.chain[i].get(), i2d_X509));
    }
    std::vector<Bytes> revocationRefs;
    std::vector<Bytes> crls;
    std::vector<Bytes> answers;
    for (const RevocationProof& one : proof.proofs) {
        const auto ref = revocationRef(hash, one);
        if (!ref) return NTE_FAIL;
        revocationRefs.push_back(*ref);
        (one.fromOcsp ? answers : crls).push_back(one.der);
    }
    std::vector<Bytes> revocationValues;
    // A kind without proofs is left out rather than written as an empty list: two CRLs and no OCSP
    // answer give the single item [0].
    if (!crls.empty()) revocationValues.push_back(explicitTag(0, sequence(crls)));
    if (!answers.empty()) revocationValues.push_back(explicitTag(1, sequence(answers)));
    for (const auto& [oid, value] : {std::pair{kCertificateRefs, sequence(certificateRefs)},
                                     std::pair{kRevocationRefs, sequence(revocationRefs)},
                                     std::pair{kCertificateValues, sequence(certificateValues)},
                                     std::pair{kRevocationValues, sequence(revocationValues)}}) {
        if (const Status status = addAttribute(signer, oid, value); status != kOk) return status;
    }
    // Must follow the loop, because it reads the reference attributes back from the signer. The
    // values are covered only through their hashes in the references.
    const auto covered = cadesCImprintData(signer);
    if (!covered) return NTE_FAIL;
    Bytes token;
    if (const Status status = requestTimestamp(url, hash, viewOf(*covered), token); status != kOk) {
        return status;
    }
    return addAttribute(signer, kCadesCTimestamp, token);
}

// The checks run from structure to references, revocation and time-stamp, and the first that fails
// chooses the result.
DWORD checkLongTermValues(CMS_SignerInfo* signer, X509* certificate) {
    const GostHash* hash = hashOfSigner(signer);
    const auto certificateRefs = valueOf(signer, kCertificateRefs);
    const auto revocationRefs = valueOf(signer, kRevocationRefs);
    const auto certificateValues = valueOf(signer, kCertificateValues);
    const auto revocationValues = valueOf(signer, kRevocationValues);
    const auto cadesC = valueOf(signer, kCadesCTimestamp);
    const auto certificateItems =
        certificateValues ? itemsOf(viewOf(*certificateValues)) : std::nullopt;
    const auto revocationItems =
        revocationValues ? itemsOf(viewOf(*revocationValues)) : std::nullopt;
    if (hash == nullptr || !certificateRefs || !revocationRefs || !cadesC || !certificateItems ||
        !revocationItems) {
        return CADES_VERIFY_INVALID_REFS_AND_VALUES;
    }
    std::vector<X509Ptr> certificates;
    std::vector<Bytes> certificateHashes;
    // Each certificate is hashed as stored, and its decoded form is kept as a possible issuer for
    // shownGood.
    for (const Bytes& der : *certificateItems) {
        X509Ptr decoded;
        const auto hashed = digestOf(*hash, viewOf(der));
        if (decodeCertificate(viewOf(der), decoded) != kOk || !hashed) {
            return CADES_VERIFY_INVALID_REFS_AND_VALUES;
        }
        certificates.push_back(std::move(decoded));
        certificateHashes.push_back(*hashed);
    }
    std::vector<Bytes> crls;
    std::vector<Bytes> answers;
    std::vector<Bytes> revocationHashes;
    for (const Bytes& tagged : *revocationItems) {
        // 0xA0 and 0xA1 are what explicitTag gives for 0 and 1, the CRL and OCSP lists; any other
        // kind of item makes the values invalid.
        const std::uint8_t tag = tagged.empty() ? 0 : tagged[0];
        ByteView inner = viewOf(tagged);
        const auto wrapper = takeTlv(inner);
        const auto list = wrapper ? itemsOf(wrapper->content) : std::nullopt;
        if ((tag != 0xA0 && tag != 0xA1) || !list) return CADES_VERIFY_INVALID_REFS_AND_VALUES;
        for (const Bytes& der : *list) {
            const auto hashed = digestOf(*hash, viewOf(der));
            if (!hashed) return CADES_VERIFY_INVALID_REFS_AND_VALUES;
            // Both kinds share one list of hashes, because the revocation references also come out
            // of collectHashes as one list.
            revocationHashes.push_back(*hashed);
            (tag == 0xA0 ? crls : answers).push_back(der);
        }
    }
    std::vector<Bytes> certificateRefHashes;
    std::vector<Bytes> revocationRefHashes;
    collectHashes(viewOf(*certificateRefs), certificateRefHashes);
    collectHashes(viewOf(*revocationRefs), revocationRefHashes);
    if (!sameHashes(certificateRefHashes, certificateHashes) ||
        !sameHashes(revocationRefHashes, revocationHashes)) {
        return CADES_VERIFY_REFS_AND_VALUES_NO_MATCH;
    }
    // Runs only after the hashes have matched, so the verdict rests on values that the references
    // name.
    const bool good = shownGood(certificate, certificates, crls, answers);
    // Trial decoding and verification can leave entries in OpenSSL's error queue, which later
    // calls on this thread could mistake for their own.
    ERR_clear_error();
    if (!good) return CADES_VERIFY_END_CERT_REVOCATION;
    // Rebuilt from the attributes as they are now, so a change to the signature or the covered
    // attributes after the time-stamp was made gives other octets.
    const auto covered = cadesCImprintData(signer);
    if (!covered || !checkTimestamp(viewOf(*cadesC), *hash, viewOf(*covered)).valid) {
        return CADES_VERIFY_NO_VALID_CADES_C_TIMESTAMP;
    }
    return CADES_VERIFY_SUCCESS;
}

}  // namespace devcsp
