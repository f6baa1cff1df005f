// Certificate stores: memory stores, the personal store of the home directory with its links
// to key containers, searches by certificate id, and the private key behind a certificate.
#include <vector>

#include "devcsp_test.h"

namespace {

// The searches pass both encoding types together. StoreErrors shows that a search with the PKCS #7
// bit alone is refused with E_INVALIDARG.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Copies only the blob headers: the issuer and serial number in the result still point into the
// memory behind info. The certificate context that owns info must stay alive until the search with
// this id is over.
CERT_ID issuerAndSerial(const CERT_INFO& info) {
    CERT_ID id{};
    id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
    id.IssuerSerialNumber.Issuer = info.Issuer;
    id.IssuerSerialNumber.SerialNumber = info.SerialNumber;
    return id;
}

// Takes a copy of the DER bytes, so the result can be compared after the context has been freed or
// handed on to the next search.
Bytes encoded(PCCERT_CONTEXT context) {
    return Bytes(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded);
}

class Stores : public DevcspTest {
protected:
    // The three containers differ in what the tests need: "mine" is linked to the personal store
    // and has no PIN, "guarded" is linked and has a PIN, and "elsewhere" has a certificate but no
    // link. All three certificates come from the same root, so the serial number has to tell them
    // apart in a search by issuer and serial number.
    void SetUp() override {
        make({"ca", "create", "Root"});
        make({"container", "create", "mine", "--cert-from", "Root", "--my"});
        make({"container", "create", "guarded", "--pin", "0000", "--cert-from", "Root", "--my"});
        make({"container", "create", "elsewhere", "--cert-from", "Root"});
    }

    // The context made here belongs to no store and so carries no link to a container, even when
    // its bytes equal those of a linked certificate. OnlyLinkedCertificatesReachAPrivateKey
    // depends on that difference.
    CertGuard create(const Bytes& der) {
        return CertGuard(api.CertCreateCertificateContext(kEncoding, der.data(),
                                                          static_cast<DWORD>(der.size())));
    }

    // The host's way from a container to its certificate in MY: key, KP_CERTIFICATE, context,
    // then a search by issuer and serial number.
    void findInMy(CertGuard& found, HCERTSTORE my, HCRYPTPROV prov) {
        KeyGuard key;
        // A failed ASSERT returns from this helper alone, which is why the result goes out through
        // found and the helper is void. The calling test runs on and has to check found itself.
        ASSERT_TRUE(api.CryptGetUserKey(prov, AT_KEYEXCHANGE, key.out()));
        const CertGuard own = create(keyParam(key.get(), KP_CERTIFICATE));
        ASSERT_NE(own.get(), nullptr);
        // The id points into own, so own has to live until the search below has returned.
        const CERT_ID id = issuerAndSerial(*own.get()->pCertInfo);
        *found.out() =
            api.CertFindCertificateInStore(my, kEncoding, 0, CERT_FIND_CERT_ID, &id, nullptr);
    }

    std::vector<Bytes> everything(HCERTSTORE store) {
        std::vector<Bytes> all;
        PCCERT_CONTEXT context = nullptr;
        // Each search takes the previous context back and frees it, so the loop needs no guard and
        // must copy the bytes before it goes round again. Leaving the loop early would leave the
        // current context for the caller to free.
        while ((context = api.CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_ANY,
                                                         nullptr, context)) != nullptr) {
            all.push_back(encoded(context));
        }
        // A null context ends the loop both at the end of the store and on a failure. The error
        // code tells them apart: a refused search would leave E_INVALIDARG here, for instance.
        EXPECT_EQ(api.GetLastError(), CRYPT_E_NOT_FOUND);
        return all;
    }
};

TEST_F(Stores, PersonalStoreHoldsTheLinkedCertificatesOnly) {
    StoreGuard my(api.CertOpenSystemStoreA(0, "MY"));
    ASSERT_NE(my.get(), nullptr) << std::hex << api.GetLastError();
    const auto all = everything(my.get());
    // SetUp makes three containers but links two of them, so a third entry would mean that
    // "elsewhere" got in without a link.
    ASSERT_EQ(all.size(), 2u);
    // The order in which the personal store lists its certificates is left open, so both orders
    // pass.
    EXPECT_TRUE((all[0] == home.certificate("mine") && all[1] == home.certificate("guarded")) ||
                (all[1] == home.certificate("mine") && all[0] == home.certificate("guarded")));

    StoreGuard root(api.CertOpenSystemStoreA(0, "ROOT"));
    ASSERT_NE(root.get(), nullptr);
    EXPECT_EQ(everything(root.get()).size(), 1u);
}

TEST_F(Stores, KeysCertificateIsFoundByIssuerAndSerialAndLeadsBackToTheKey) {
    ProvGuard prov;
    openContainer(prov, "mine");
    StoreGuard my(api.CertOpenSystemStoreA(0, "MY"));
    ASSERT_NE(my.get(), nullptr);
    CertGuard found;
    findInMy(found, my.get(), prov.get());
    ASSERT_NE(found.get(), nullptr) << std::hex << api.GetLastError();
    EXPECT_EQ(encoded(found.get()), home.certificate("mine"));
    // The context names the open store it was found in, by the same handle the caller holds.
    EXPECT_EQ(found.get()->hCertStore, my.get());

    ProvGuard keyProv;
    DWORD keySpec = 0;
    BOOL callerFrees = FALSE;
    ASSERT_TRUE(api.CryptAcquireCertificatePrivateKey(found.get(), 0, nullptr, keyProv.out(),
                                                      &keySpec, &callerFrees))
        << std::hex << api.GetLastError();
    EXPECT_EQ(keySpec, AT_KEYEXCHANGE);
    // TRUE hands the duty to release the provider handle to the caller; here keyProv takes it on.
    EXPECT_TRUE(callerFrees);
    // The provider gives container names in Windows-1251, hence the conversion before the
    // comparison with a UTF-8 literal.
    EXPECT_EQ(fromCp1251(cText(provParam(keyProv.get(), PP_CONTAINER))), "mine");
    DWORD keySpecProperty = 0;
    // On input this is the room in the buffer, so it has to be set before the call.
    DWORD size = sizeof keySpecProperty;
    EXPECT_TRUE(api.CertGetCertificateContextProperty(found.get(), CERT_KEY_SPEC_PROP_ID,
                                                      &keySpecProperty, &size));
    EXPECT_EQ(keySpecProperty, AT_KEYEXCHANGE);
}

TEST_F(Stores, SerialNumbersCompareAsNumbers) {
    // The lower-case name opens the same store as "MY" in the other tests.
    StoreGuard my(api.CertOpenSystemStoreA(0, "my"));
    ASSERT_NE(my.get(), nullptr);
    const CertGuard own = create(home.certificate("mine"));
    ASSERT_NE(own.get(), nullptr);
    // CryptoAPI keeps integers with the least significant byte first, so an octet added at the end
    // is the most significant one. For example, 34 12 and 34 12 00 both stand for 0x1234, though
    // their lengths differ and a plain byte comparison would fail.
    Bytes serial = blobBytes(own.get()->pCertInfo->SerialNumber);
    serial.push_back(0);  // one more sign octet: the same number
    CERT_ID id = issuerAndSerial(*own.get()->pCertInfo);
    // The blob points into the vector's buffer, so it is set after push_back, which may move that
    // buffer.
    id.IssuerSerialNumber.SerialNumber = {static_cast<DWORD>(serial.size()), serial.data()};
    CertGuard found(
        api.CertFindCertificateInStore(my.get(), kEncoding, 0, CERT_FIND_CERT_ID, &id, nullptr));
    EXPECT_NE(found.get(), nullptr);

    // This changes the lowest bit of the least significant byte in place. The id still points at
    // this buffer, so the next search sees the new number without being rebuilt.
    serial[0] ^= 1;  // another number
    *found.out() =
        api.CertFindCertificateInStore(my.get(), kEncoding, 0, CERT_FIND_CERT_ID, &id, nullptr);
    EXPECT_EQ(found.get(), nullptr);
    EXPECT_EQ(api.GetLastError(), CRYPT_E_NOT_FOUND);
}

TEST_F(Stores, CertificateNotInThePersonalStoreIsNotFound) {
    ProvGuard prov;
    openContainer(prov, "elsewhere");
    StoreGuard my(api.CertOpenSystemStoreA(0, "MY"));
    CertGuard found;
    findInMy(found, my.get(), prov.get());
    EXPECT_EQ(found.get(), nullptr);
    // By now findInMy has released its key and its own context, so this also checks that those
    // releases leave the error of the search in place.
    EXPECT_EQ(api.GetLastError(), CRYPT_E_NOT_FOUND);
}

TEST_F(Stores, OnlyLinkedCertificatesReachAPrivateKey) {
    // The bytes are those of a linked certificate, but the context did not come from the store, so
    // there is no key property to follow.
    const CertGuard loose = create(home.certificate("mine"));
    ProvGuard keyProv;
    DWORD keySpec = 0;
    BOOL callerFrees = FALSE;
    EXPECT_FALSE(api.CryptAcquireCertificatePrivateKey(loose.get(), 0, nullptr, keyProv.out(),
                                                       &keySpec, &callerFrees));
    EXPECT_EQ(api.GetLastError(), CRYPT_E_NO_KEY_PROPERTY);

    StoreGuard my(api.CertOpenSystemStoreA(0, "MY"));
    // Either linked certificate will do here, as both calls below are refused for their arguments.
    CertGuard linked(
        api.CertFindCertificateInStore(my.get(), kEncoding, 0, CERT_FIND_ANY, nullptr, nullptr));
    ASSERT_NE(linked.get(), nullptr);
    // Any non-null pointer serves: the parameter is reserved and has to be null.
    int dummy = 0;
    EXPECT_FALSE(api.CryptAcquireCertificatePrivateKey(linked.get(), 0, &dummy, keyProv.out(),
                                                       &keySpec, &callerFrees));
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(api.CryptAcquireCertificatePrivateKey(linked.get(), 0x10000, nullptr,
                                                       keyProv.out(), &keySpec, &callerFrees));
    EXPECT_EQ(api.GetLastError(), NTE_BAD_FLAGS);
}

// The key behind a certificate of a PIN-protected container is usable while the process holds
// the container open with its PIN, as the CAdES library relies on, and not otherwise.
TEST_F(Stores, PrivateKeyOfAGuardedContainerFollowsItsOpenContext) {
    StoreGuard my(api.CertOpenSystemStoreA(0, "MY"));
    const auto signs = [&](HCRYPTPROV prov) {
        HashGuard hash;
        EXPECT_TRUE(api.CryptCreateHash(prov, CALG_GR3411_2012_256, 0, 0, hash.out()));
        // Asking for the signature's length with a null buffer is enough, because a container
        // without its PIN already refuses this call.
        DWORD size = 0;
        return api.CryptSignHashA(hash.get(), AT_KEYEXCHANGE, nullptr, 0, nullptr, &size) != 0;
    };
    const auto acquireFromMy = [&](ProvGuard& keyProv, HCRYPTPROV host) {
        CertGuard found;
        findInMy(found, my.get(), host);
        ASSERT_NE(found.get(), nullptr);
        DWORD keySpec = 0;
        BOOL callerFrees = FALSE;
        // The silent flag rules out a PIN prompt, so a missing PIN shows up as NTE_SILENT_CONTEXT
        // when signing.
        ASSERT_TRUE(api.CryptAcquireCertificatePrivateKey(found.get(), CRYPT_ACQUIRE_SILENT_FLAG,
                                                          nullptr, keyProv.out(), &keySpec,
                                                          &callerFrees));
    };
    ProvGuard host;
    openContainer(host, "guarded", "0000");
    ProvGuard whileOpen;
    acquireFromMy(whileOpen, host.get());
    EXPECT_TRUE(signs(whileOpen.get()));

    ProvGuard locked;
    // Opened without the PIN, this context can still read the certificate that the second search
    // needs.
    ASSERT_TRUE(acquire(locked, "guarded"));
    // Both contexts that could sign are closed while the locked one stays open, so what follows
    // shows that an open container without its PIN is not enough.
    whileOpen.reset();
    host.reset();
    ProvGuard afterwards;
    // Getting the key's provider still succeeds; it is the signing that is refused.
    acquireFromMy(afterwards, locked.get());
    EXPECT_FALSE(signs(afterwards.get()));
    EXPECT_EQ(api.GetLastError(), NTE_SILENT_CONTEXT);
}

TEST_F(Stores, MemoryStoreDispositions) {
    StoreGuard store(api.CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    ASSERT_NE(store.get(), nullptr);
    const CertGuard mine = create(home.certificate("mine"));
    const CertGuard other = create(home.certificate("elsewhere"));

    EXPECT_TRUE(api.CertAddCertificateContextToStore(store.get(), mine.get(),
                                                     CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    // Replacing a certificate with itself must leave one copy, which the listing further down
    // confirms.
    EXPECT_TRUE(api.CertAddCertificateContextToStore(store.get(), mine.get(),
                                                     CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    EXPECT_FALSE(
        api.CertAddCertificateContextToStore(store.get(), mine.get(), CERT_STORE_ADD_NEW, nullptr));
    EXPECT_EQ(api.GetLastError(), CRYPT_E_EXISTS);
    CertGuard existing;
    EXPECT_TRUE(api.CertAddCertificateContextToStore(store.get(), mine.get(),
                                                     CERT_STORE_ADD_USE_EXISTING, existing.out()));
    ASSERT_NE(existing.get(), nullptr);
    // The context handed out is the store's own, not the one passed in, and it names the store as
    // its owner.
    EXPECT_NE(existing.get(), mine.get());
    EXPECT_EQ(existing.get()->hCertStore, store.get());
    EXPECT_TRUE(api.CertAddCertificateContextToStore(store.get(), other.get(), CERT_STORE_ADD_NEW,
                                                     nullptr));
    EXPECT_FALSE(api.CertAddCertificateContextToStore(store.get(), other.get(), 9, nullptr));
    EXPECT_EQ(api.GetLastError(), E_INVALIDARG);
    // Five of the calls above concern "mine" or add "other" once, yet two entries remain, in the
    // order they were first added. The refused calls have left nothing behind.
    EXPECT_EQ(everything(store.get()),
              (std::vector<Bytes>{home.certificate("mine"), home.certificate("elsewhere")}));

    const CERT_ID id = issuerAndSerial(*other.get()->pCertInfo);
    CertGuard found(
        api.CertFindCertificateInStore(store.get(), kEncoding, 0, CERT_FIND_CERT_ID, &id, nullptr));
    ASSERT_NE(found.get(), nullptr);
    EXPECT_EQ(encoded(found.get()), home.certificate("elsewhere"));
}

TEST_F(Stores, ContextsOutliveTheirStore) {
    CertGuard found;
    {
        // The inner scope closes the store before the context is read, so the certificate's data
        // must not depend on the open store.
        StoreGuard my(api.CertOpenSystemStoreA(0, "MY"));
        *found.out() =
            api.CertFindCertificateInStore(my.get(), kEncoding, 0, CERT_FIND_ANY, nullptr, nullptr);
    }
    ASSERT_NE(found.get(), nullptr);
    EXPECT_GT(found.get()->pCertInfo->Subject.cbData, 0u);
}

TEST_F(Stores, StoreErrors) {
    // The provider argument is either a name or a small number in the place of a pointer, and 9 is
    // a number the library does not know.
    EXPECT_EQ(api.CertOpenStore(reinterpret_cast<const char*>(9), 0, 0, 0, nullptr), nullptr);
    EXPECT_EQ(api.GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(api.CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0x4000, nullptr), nullptr);
    EXPECT_EQ(api.GetLastError(), E_INVALIDARG);
    EXPECT_EQ(api.CertOpenSystemStoreA(0, "TRUST"), nullptr);
    EXPECT_EQ(api.GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(api.CertOpenSystemStoreA(0, nullptr), nullptr);
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER);

    StoreGuard my(api.CertOpenSystemStoreA(0, "MY"));
    const CertGuard other = create(home.certificate("elsewhere"));
    // The personal store is read-only through this interface: its contents follow the links to
    // containers.
    EXPECT_FALSE(api.CertAddCertificateContextToStore(my.get(), other.get(), CERT_STORE_ADD_ALWAYS,
                                                      nullptr));
    EXPECT_EQ(api.GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(api.CertFindCertificateInStore(my.get(), PKCS_7_ASN_ENCODING, 0, CERT_FIND_ANY,
                                             nullptr, nullptr),
              nullptr);
    EXPECT_EQ(api.GetLastError(), E_INVALIDARG);
    EXPECT_EQ(api.CertFindCertificateInStore(my.get(), kEncoding, 0, 0x70000, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(api.GetLastError(), E_INVALIDARG);
    EXPECT_EQ(
        api.CertFindCertificateInStore(my.get(), kEncoding, 0, CERT_FIND_CERT_ID, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(api.GetLastError(), E_INVALIDARG);

    // A bare handle, because the test closes the store itself. The refused close must leave the
    // store open, or the plain close after it would fail.
    HCERTSTORE store = api.CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    EXPECT_FALSE(api.CertCloseStore(store, 0x100));
    EXPECT_EQ(api.GetLastError(), E_INVALIDARG);
    EXPECT_TRUE(api.CertCloseStore(store, 0));
    EXPECT_FALSE(api.CertCloseStore(store, 0));
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
