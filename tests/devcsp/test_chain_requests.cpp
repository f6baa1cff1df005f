// What the caller of CertGetCertificateChain asks for: which certificates have their
// revocation checked, the extended key usages, the time, an additional store of issuers; and
// the calling rules, each broken one refused with its published code and no chain.
#include <algorithm>
#include <functional>

#include "chain_test.h"

namespace {

namespace fs = std::filesystem;

// Sets up certificates and CRLs with the admin tool, then runs a table of cases that vary what is
// passed to the chain call, and compares the trust flags or the error code with the row. Lists of
// flags run from the end certificate up to the root. Where revocation is not the subject, the CRLs
// are made first, so that kOffline does not mix with the flag under test. Accepted calls go
// through chainOf; refused ones call the API directly, since their return value, last error and
// out pointer are what is checked.
constexpr const char* kClientAuth = "1.3.6.1.5.5.7.3.2";
constexpr const char* kEmailProtection = "1.3.6.1.5.5.7.3.4";
// The usage the leaf's certificate does not allow, which the failing rows below depend on.
constexpr const char* kCodeSigning = "1.3.6.1.5.5.7.3.3";

// ---- what the caller asks for -----------------------------------------------------------

TEST_F(Chains, RevocationFlagsChooseWhichCertificatesAreChecked) {
    // No CRL is made on purpose: a certificate whose revocation is checked then shows kOffline,
    // and one that is skipped shows 0, so the flags reveal which ones were looked at.
    makeAll(subCaChain());
    const CertGuard certificate = contextOf(home.certificate("leaf"));
    // The elements are leaf, Sub and Root. Excluding the root clears the last one, and checking
    // the end certificate alone leaves just the first.
    const struct {
        DWORD flags;
        std::vector<DWORD> elements;
    } cases[] = {
        {CERT_CHAIN_REVOCATION_CHECK_CHAIN, {kOffline, kOffline, kOffline}},
        {CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, {kOffline, kOffline, 0}},
        {CERT_CHAIN_REVOCATION_CHECK_END_CERT, {kOffline, 0, 0}},
        {0, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        const ChainGuard chain = chainOf(certificate.get(), c.flags);
        ASSERT_NE(chain.get(), nullptr);
        EXPECT_EQ(elementErrors(chain.get()), c.elements) << std::hex << c.flags;
    }
}

TEST_F(Chains, RequestedUsageMustBeAllowedByEveryCertificate) {
    makeAll(plus(rootAndLeaf(), {{"crl", "Root"}}));
    const CertGuard certificate = contextOf(home.certificate("leaf"));
    // AND needs all the listed usages and OR needs one of them. The leaf allows client
    // authentication and e-mail protection, so client authentication with code signing fails under
    // AND, while code signing with e-mail protection passes under OR. An empty list asks for
    // nothing and passes.
    const struct {
        DWORD match;
        std::vector<const char*> oids;
        DWORD status;
    } cases[] = {
        {USAGE_MATCH_TYPE_AND, {}, 0},
        {USAGE_MATCH_TYPE_AND, {kClientAuth}, 0},
        {USAGE_MATCH_TYPE_AND, {kClientAuth, kEmailProtection}, 0},
        {USAGE_MATCH_TYPE_AND, {kClientAuth, kCodeSigning}, CERT_TRUST_IS_NOT_VALID_FOR_USAGE},
        {USAGE_MATCH_TYPE_OR, {kCodeSigning, kEmailProtection}, 0},
        {USAGE_MATCH_TYPE_OR, {kCodeSigning}, CERT_TRUST_IS_NOT_VALID_FOR_USAGE},
    };
    for (const auto& c : cases) {
        // The API's list holds non-const char pointers, hence the copy with casts. It has to live
        // until the chain call returns, because `para` points into it.
        std::vector<char*> oids;
        for (const char* oid : c.oids) {
            oids.push_back(const_cast<char*>(oid));
        }
        CERT_CHAIN_PARA para = basicPara();
        para.RequestedUsage.dwType = c.match;
        para.RequestedUsage.Usage.cUsageIdentifier = static_cast<DWORD>(oids.size());
        // With no usages the list pointer is null, which is accepted as long as the count is 0.
        para.RequestedUsage.Usage.rgpszUsageIdentifier = oids.empty() ? nullptr : oids.data();
        const ChainGuard chain =
            chainOf(certificate.get(), CERT_CHAIN_REVOCATION_CHECK_CHAIN, nullptr, nullptr, para);
        ASSERT_NE(chain.get(), nullptr);
        // The CA certificates carry no usage list, so only the end certificate can object.
        EXPECT_EQ(elementErrors(chain.get()), (std::vector<DWORD>{c.status, 0}))
            << c.match << " " << c.oids.size();
    }
}

TEST_F(Chains, TimeArgumentMovesValidityAndCrlCurrency) {
    makeAll(plus(rootAndLeaf(), {{"crl", "Root"}}));
    const Bytes leaf = home.certificate("leaf");
    const CertGuard certificate = contextOf(leaf);
    // Read once, so that all rows and the day offsets in the failure messages count from the same
    // moment.
    const std::time_t now = std::time(nullptr);
    constexpr std::time_t day = 24 * 3600;
    // The CRL is current from an hour ago for 30 days; the certificate from an hour ago for a
    // year; the root from a month ago for ten years.
    const struct {
        std::time_t at;
        std::vector<DWORD> elements;
    } cases[] = {
        {now + day, {0, 0}},
        {now + 40 * day, {kOffline, kOffline}},
        {now + 400 * day, {kExpired | kOffline, kOffline}},
        {now - 2 * day, {kExpired | kOffline, kOffline}},
        {now - 60 * day, {kExpired | kOffline, kExpired | kOffline}},
    };
    // At +40 days the CRL has run out but both certificates are valid, so both are merely offline.
    // At +400 the leaf has expired too. At -2 days neither the leaf nor the CRL has begun, while
    // the root has; at -60 days the root has not begun either. kExpired therefore also stands for
    // a certificate that is not valid yet.
    for (const auto& c : cases) {
        FILETIME at = fileTimeAt(c.at);
        const ChainGuard chain = chainOf(certificate.get(), CERT_CHAIN_REVOCATION_CHECK_CHAIN, &at);
        ASSERT_NE(chain.get(), nullptr);
        EXPECT_EQ(elementErrors(chain.get()), c.elements) << (c.at - now) / day << " days";
        // `openssl verify` gives one yes or no, so it should accept exactly the rows where no
        // element has an error. It gets the same moment as Unix seconds.
        const bool clean =
            std::all_of(c.elements.begin(), c.elements.end(), [](DWORD e) { return e == 0; });
        EXPECT_EQ(opensslAccepts(leaf, std::to_string(c.at)), clean) << (c.at - now) / day;
    }
}

TEST_F(Chains, CallersStoreSuppliesMissingIssuers) {
    makeAll(
        plus(subCaChain(),
             {{"crl", "Root"}, {"crl", "Sub"}, {"container", "create", "other", "--self-signed"}}));
    // Sub's bytes have to be read before the next line moves its file out of the store.
    const Bytes sub = bytesOf(contentsOf(storeDir("CA")).at(0));
    // From here on the CA store can't supply Sub, so the chain can be completed just from the
    // store the caller passes.
    moveOnlyFile(storeDir("CA"), home.path() / "elsewhere");
    const CertGuard certificate = contextOf(home.certificate("leaf"));
    const CertGuard subContext = contextOf(sub);
    const CertGuard otherContext = contextOf(home.certificate("other"));
    StoreGuard unrelated(api.CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    StoreGuard withSub(api.CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    // `withSub` gets the unrelated certificate first and Sub second, so the engine has to pick the
    // right issuer out of two and can't simply take the first.
    for (const auto& [store, context] : {std::pair{unrelated.get(), otherContext.get()},
                                         std::pair{withSub.get(), otherContext.get()},
                                         std::pair{withSub.get(), subContext.get()}}) {
        ASSERT_TRUE(
            api.CertAddCertificateContextToStore(store, context, CERT_STORE_ADD_ALWAYS, nullptr))
            << std::hex << api.GetLastError();
    }
    // Without Sub the chain stops at the leaf, and with no issuer the leaf's revocation can't be
    // settled either, hence both flags and length 1. With Sub in the caller's store the chain
    // reaches Root, which still comes from the ROOT store, and both CRLs apply.
    const struct {
        HCERTSTORE store;
        DWORD status;
        DWORD length;
    } cases[] = {
        {nullptr, CERT_TRUST_IS_PARTIAL_CHAIN | kOffline, 1},
        {unrelated.get(), CERT_TRUST_IS_PARTIAL_CHAIN | kOffline, 1},
        {withSub.get(), 0, 3},
    };
    for (const auto& c : cases) {
        const ChainGuard chain =
            chainOf(certificate.get(), CERT_CHAIN_REVOCATION_CHECK_CHAIN, nullptr, c.store);
        ASSERT_NE(chain.get(), nullptr);
        EXPECT_EQ(chain.get()->TrustStatus.dwErrorStatus, c.status) << c.store;
        EXPECT_EQ(chain.get()->rgpChain[0]->cElement, c.length) << c.store;
    }
}

// ---- the calling rules ------------------------------------------------------------------

TEST_F(Chains, CallingRulesAreEnforced) {
    make({"container", "create", "self", "--self-signed"});
    const CertGuard certificate = contextOf(home.certificate("self"));
    ASSERT_NE(certificate.get(), nullptr);
    // A faithful copy of a live context is still not one the library handed out.
    const CERT_CONTEXT copy = *certificate.get();
    // Its address makes a list of one usage whose single entry is null, which is a different case
    // from a count without a list.
    char* noOid = nullptr;
    // Its address serves as a non-null pointer that is none of the library's objects: as the
    // reserved argument, as a store and as the old value of the out pointer.
    int somewhere = 0;
    // The defaults, with a live certificate filled in, make a call that breaks no rule. A row
    // changes one thing, so the error it gets belongs to that change.
    struct Call {
        HCERTCHAINENGINE engine = nullptr;
        PCCERT_CONTEXT certificate = nullptr;
        HCERTSTORE store = nullptr;
        CERT_CHAIN_PARA para = basicPara();
        // When false, a null pointer is passed in place of `para`; `withOut` does the same for the
        // place of the result.
        bool withPara = true;
        DWORD flags = CERT_CHAIN_REVOCATION_CHECK_CHAIN;
        void* reserved = nullptr;
        bool withOut = true;
    };
    const struct {
        const char* what;
        // A std::function, because some of the lambdas capture locals of the test and so they have
        // different types.
        std::function<void(Call&)> change;
        DWORD error;
    } cases[] = {
        {"no place for the chain", [](Call& c) { c.withOut = false; }, ERROR_INVALID_PARAMETER},
        {"an engine", [](Call& c) { c.engine = reinterpret_cast<HCERTCHAINENGINE>(1); },
         E_INVALIDARG},
        {"no certificate", [](Call& c) { c.certificate = nullptr; }, E_INVALIDARG},
        {"a copied context", [&](Call& c) { c.certificate = &copy; }, E_INVALIDARG},
        {"no chain parameters", [](Call& c) { c.withPara = false; }, ERROR_INVALID_PARAMETER},
        {"size 0", [](Call& c) { c.para.cbSize = 0; }, E_INVALIDARG},
        {"size 24", [](Call& c) { c.para.cbSize = 24; }, E_INVALIDARG},
        {"extended size 40", [](Call& c) { c.para.cbSize = 40; }, E_INVALIDARG},
        {"unknown usage match", [](Call& c) { c.para.RequestedUsage.dwType = 2; }, E_INVALIDARG},
        {"usage count without a list",
         [](Call& c) { c.para.RequestedUsage.Usage.cUsageIdentifier = 1; },
         ERROR_INVALID_PARAMETER},
        {"null usage identifier",
         [&](Call& c) {
             c.para.RequestedUsage.Usage.cUsageIdentifier = 1;
             c.para.RequestedUsage.Usage.rgpszUsageIdentifier = &noOid;
         },
         ERROR_INVALID_PARAMETER},
        {"a flag devcsp does not have",
         [](Call& c) { c.flags = CERT_CHAIN_REVOCATION_CHECK_CHAIN | 0x1; }, E_INVALIDARG},
        {"two revocation scopes",
         [](Call& c) {
             // Both flags are accepted alone in the revocation test above; it is the combination
             // that is refused.
             c.flags = CERT_CHAIN_REVOCATION_CHECK_CHAIN | CERT_CHAIN_REVOCATION_CHECK_END_CERT;
         },
         E_INVALIDARG},
        {"reserved argument", [&](Call& c) { c.reserved = &somewhere; }, E_INVALIDARG},
        {"not a store", [&](Call& c) { c.store = &somewhere; }, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        Call call;
        // Has to come before `change`, or the rows that replace the certificate would be
        // overwritten with the good one.
        call.certificate = certificate.get();
        c.change(call);
        // Whatever was there before, a failed call leaves no chain behind.
        auto out = reinterpret_cast<PCCERT_CHAIN_CONTEXT>(&somewhere);
        EXPECT_FALSE(api.CertGetCertificateChain(call.engine, call.certificate, nullptr, call.store,
                                                 call.withPara ? &call.para : nullptr, call.flags,
                                                 call.reserved, call.withOut ? &out : nullptr))
            << c.what;
        EXPECT_EQ(api.GetLastError(), c.error) << c.what;
        // In the row without an out pointer the library never saw `out`, so it still holds its
        // starting value.
        if (call.withOut) {
            EXPECT_EQ(out, nullptr) << c.what;
        }
    }
}

TEST_F(Chains, UnreadableStoreFileFailsTheCall) {
    make({"ca", "create", "Root"});
    make({"container", "create", "leaf", "--cert-from", "Root"});
    // The leaf's issuer is in the ROOT store, so this file is not needed for the chain. The call
    // fails all the same: a store file that can't be parsed is an error and is not passed over.
    writeFile(storeDir("CA") / "broken.der", bytesOf("not a certificate"));
    const CertGuard certificate = contextOf(home.certificate("leaf"));
    CERT_CHAIN_PARA para = basicPara();
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    EXPECT_FALSE(api.CertGetCertificateChain(nullptr, certificate.get(), nullptr, nullptr, &para,
                                             CERT_CHAIN_REVOCATION_CHECK_CHAIN, nullptr, &chain));
    // The same code that creating a context from such bytes gives.
    EXPECT_EQ(api.GetLastError(), CRYPT_E_ASN1_BADTAG);
    EXPECT_EQ(chain, nullptr);
}

}  // namespace
