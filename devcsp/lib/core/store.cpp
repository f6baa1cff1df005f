/*
 * Keeps certificates in an ordered list and hands them out as contexts, from a memory store or
 * from the copy of a system store made when it is opened. Callers hold an HCERTSTORE, which
 * findStore turns back into the shared CertStore through the registry. They give that handle to
 * add and find as self, and both pass it to handOut with the entry's index. mutex_ guards entries_
 * in both methods, while openSystem fills its store before anyone else can reach it.
 */
#include "devcsp/lib/core/store.h"

#include <strings.h>

#include <algorithm>
#include <functional>

#include "devcsp/common/home.h"
#include "devcsp/lib/core/output.h"

namespace devcsp {
namespace {

// The four-iterator form of std::equal compares lengths too, so a prefix does not match and b is
// not read past its end.
bool sameBytes(ByteView a, ByteView b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// With cbData 0 the pointer is not looked at, so it may be null.
ByteView blobBytes(const CRYPTOAPI_BLOB& blob) {
    return blob.cbData == 0 ? ByteView() : ByteView(blob.pbData, blob.cbData);
}

// A little-endian integer without its most significant zero octets, so that equal numbers
// compare equal however many sign octets their encodings carry.
ByteView significant(ByteView littleEndian) {
    // The most significant octet is last here. 05 00 becomes 05, but 80 00 stays, since without
    // its zero octet 80 would read as a negative number. The size test keeps one octet, so zero
    // remains 00.
    while (littleEndian.size() > 1 && littleEndian.back() == 0 &&
           (littleEndian[littleEndian.size() - 2] & 0x80) == 0) {
        littleEndian = littleEndian.first(littleEndian.size() - 1);
    }
    return littleEndian;
}

// Turns the search parameter into a predicate for find. The lambdas capture views into the
// caller's memory, not copies, so matches must not be used once findPara is gone. CERT_FIND_ANY is
// tested first because it alone needs no parameter.
Status matcherFor(DWORD findType, const void* findPara,
                  std::function<bool(const Certificate&)>& matches) {
    if (findType == CERT_FIND_ANY) {
        matches = [](const Certificate&) { return true; };
        return kOk;
    }
    if (findPara == nullptr) {
        return E_INVALIDARG;
    }
    if (findType == CERT_FIND_SHA1_HASH) {
        const ByteView hash = blobBytes(*static_cast<const CRYPT_HASH_BLOB*>(findPara));
        matches = [hash](const Certificate& c) { return sameBytes(c.sha1(), hash); };
        return kOk;
    }
    if (findType != CERT_FIND_CERT_ID) {
        return E_INVALIDARG;
    }
    const auto& id = *static_cast<const CERT_ID*>(findPara);
    switch (id.dwIdChoice) {
        case CERT_ID_ISSUER_SERIAL_NUMBER: {
            const ByteView issuer = blobBytes(id.IssuerSerialNumber.Issuer);
            // The wanted serial is trimmed once here and each candidate's in the lambda; both
            // sides need it for equal numbers to match.
            const ByteView serial = significant(blobBytes(id.IssuerSerialNumber.SerialNumber));
            matches = [issuer, serial](const Certificate& c) {
                return sameBytes(blobBytes(c.info().Issuer), issuer) &&
                       sameBytes(significant(blobBytes(c.info().SerialNumber)), serial);
            };
            return kOk;
        }
        case CERT_ID_KEY_IDENTIFIER: {
            const ByteView keyId = blobBytes(id.KeyId);
            matches = [keyId](const Certificate& c) { return sameBytes(c.subjectKeyId(), keyId); };
            return kOk;
        }
        case CERT_ID_SHA1_HASH: {
            const ByteView hash = blobBytes(id.HashId);
            matches = [hash](const Certificate& c) { return sameBytes(c.sha1(), hash); };
            return kOk;
        }
        default:
            return E_INVALIDARG;
    }
}

}  // namespace

Status CertStore::openSystem(std::string_view name, std::shared_ptr<CertStore>& out) {
    std::optional<Store> which;
    for (auto [known, store] :
         {std::pair{"MY", Store::My}, std::pair{"ROOT", Store::Root}, std::pair{"CA", Store::Ca}}) {
        // The length test comes first because strncasecmp compares only name.size() characters:
        // without it "M" would match "MY". Case is ignored, so "my" opens the same store.
        if (name.size() == std::char_traits<char>::length(known) &&
            strncasecmp(name.data(), known, name.size()) == 0) {
            which = store;
        }
    }
    if (!which) {
        return ERROR_FILE_NOT_FOUND;
    }
    auto store = std::make_shared<CertStore>(true);
    for (StoredCertificate& stored : readStore(homeDir(), *which)) {
        std::shared_ptr<const Certificate> certificate;
        // One certificate that does not decode fails the whole opening, and out is left untouched.
        if (const Status status = Certificate::decode(bytesOf(stored.der), certificate);
            status != kOk) {
            return status;
        }
        store->entries_.push_back({std::move(certificate), std::move(stored.containerId)});
    }
    out = std::move(store);
    return kOk;
}

Status CertStore::add(const CertContext& source, DWORD disposition, HCERTSTORE self,
                      PCCERT_CONTEXT* added) {
    // The accepted dispositions are consecutive values, so two comparisons refuse the rest.
    if (disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_ALWAYS) {
        return E_INVALIDARG;
    }
    if (readOnly_) {
        return ERROR_ACCESS_DENIED;
    }
    const std::lock_guard lock(mutex_);
    // Entries count as equal by DER bytes alone, whatever their container IDs. An equal entry
    // makes CERT_STORE_ADD_NEW fail and is overwritten at its own index by
    // CERT_STORE_ADD_REPLACE_EXISTING; CERT_STORE_ADD_ALWAYS appends a duplicate.
    const auto existing =
        std::find_if(entries_.begin(), entries_.end(), [&source](const Entry& entry) {
            return sameBytes(entry.certificate->der(), source.certificate->der());
        });
    std::size_t index = entries_.size();
    if (existing != entries_.end() && disposition != CERT_STORE_ADD_ALWAYS) {
        if (disposition == CERT_STORE_ADD_NEW) {
            return CRYPT_E_EXISTS;
        }
        index = static_cast<std::size_t>(existing - entries_.begin());
        if (disposition == CERT_STORE_ADD_REPLACE_EXISTING) {
            *existing = {source.certificate, source.containerId};
        }
    } else {
        entries_.push_back({source.certificate, source.containerId});
    }
    if (added != nullptr) {
        // Taken from the list rather than from source, as an existing entry that was kept may have
        // another container ID.
        const Entry& entry = entries_[index];
        *added = handOut(entry.certificate, entry.containerId, self, index);
    }
    return kOk;
}

Status CertStore::find(DWORD findType, const void* findPara, std::size_t start, HCERTSTORE self,
                       PCCERT_CONTEXT& found) {
    std::function<bool(const Certificate&)> matches;
    if (const Status status = matcherFor(findType, findPara, matches); status != kOk) {
        return status;
    }
    // The predicate is built before locking, so a bad parameter is reported even for an empty
    // store. A start at or past the end finds nothing.
    const std::lock_guard lock(mutex_);
    for (std::size_t i = start; i < entries_.size(); ++i) {
        if (matches(*entries_[i].certificate)) {
            found = handOut(entries_[i].certificate, entries_[i].containerId, self, i);
            return kOk;
        }
    }
    return CRYPT_E_NOT_FOUND;
}

Registry<CertStore, ObjectKind::Store>& stores() {
    static Registry<CertStore, ObjectKind::Store> registry;
    return registry;
}

HCERTSTORE handOut(std::shared_ptr<CertStore> store) {
    // The handle is the object's address, read before the move empties store.
    void* handle = store.get();
    stores().add(handle, std::move(store));
    return handle;
}

std::shared_ptr<CertStore> findStore(HCERTSTORE handle) { return stores().find(handle); }

}  // namespace devcsp
