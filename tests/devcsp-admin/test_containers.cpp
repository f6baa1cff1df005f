// Key containers as the tool writes them and the readers of devcsp/common return them:
// with and without certificates, unique names, Cyrillic names, MY links, PIN protection,
// duplicates, and the privacy of what is written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "admin_fixture.h"

namespace devcsp::test {
namespace {

namespace fs = std::filesystem;

EvpPkeyPtr readKey(const std::string& pem, const char* passphrase) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    // A callback that supplies nothing, so a missing passphrase fails instead of prompting.
    pem_password_cb* none = [](char*, int, int, void*) { return 0; };
    return EvpPkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, passphrase ? nullptr : none,
                                              const_cast<char*>(passphrase)));
}

std::string commonNameOf(X509* cert, int* stringType) {
    X509_NAME* subject = X509_get_subject_name(cert);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) {
        return {};
    }
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    *stringType = ASN1_STRING_type(value);
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                       static_cast<size_t>(ASN1_STRING_length(value)));
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST_F(AdminTest, ContainerWithoutCertificate) {
    mustRun({"container", "create", "bare", "--no-cert", "--alg", "gost2012-512"});
    const ContainerRecord record = container("bare");
    EXPECT_TRUE(record.certDer.empty());
    EXPECT_FALSE(record.hasPin);
    EXPECT_EQ(record.uniqueName, "bare");
    const EvpPkeyPtr key = readKey(record.keyPem, nullptr);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), NID_id_GostR3410_2012_512);
    EXPECT_NE(devcsp({"cert", "bare"}).status, 0);
}

TEST_F(AdminTest, KeyMatchesTheCertificate) {
    mustRun({"ca", "create", "root"});
    mustRun({"container", "create", "user", "--cert-from", "root"});
    const ContainerRecord record = container("user");
    const EvpPkeyPtr key = readKey(record.keyPem, nullptr);
    const X509Ptr cert = parseDer(record.certDer);
    ASSERT_NE(key, nullptr);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
}

TEST_F(AdminTest, UniqueNameDiffersFromName) {
    mustRun({"container", "create", "plain", "--unique", "plain-0001-unique"});
    mustRun({"container", "create", "other"});
    EXPECT_EQ(container("plain").uniqueName, "plain-0001-unique");
    EXPECT_EQ(container("other").uniqueName, "other");
    EXPECT_FALSE(findContainer(home_, "plain-0001-unique").has_value());
}

TEST_F(AdminTest, CyrillicNameRoundTripsAndStaysOutOfPaths) {
    const std::string name = "Контейнер Иванова/ООО \"Ромашка\"\\№1";
    mustRun({"container", "create", name});
    mustRun({"container", "create", "Подпись", "--subject", "Иванов Иван Иванович"});

    const auto all = listContainers(home_);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, name);  // "К" sorts before "П" in UTF-8 byte order
    EXPECT_EQ(all[1].name, "Подпись");
    for (const ContainerRecord& record : all) {
        EXPECT_EQ(record.id, containerId(record.name));
        EXPECT_EQ(record.id.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_TRUE(fs::is_directory(home_ / "containers" / record.id));
    }

    const struct {
        const char* container;
        std::string commonName;
    } subjects[] = {{all[0].name.c_str(), name}, {"Подпись", "Иванов Иван Иванович"}};
    for (const auto& s : subjects) {
        const X509Ptr cert = parseDer(container(s.container).certDer);
        ASSERT_NE(cert, nullptr);
        int type = 0;
        EXPECT_EQ(commonNameOf(cert.get(), &type), s.commonName);
        EXPECT_EQ(type, V_ASN1_UTF8STRING);
    }
}

TEST_F(AdminTest, MyInstallsTheCertificateLinkedToItsContainer) {
    mustRun({"ca", "create", "root"});
    mustRun({"container", "create", "signer", "--cert-from", "root", "--my"});
    mustRun({"container", "create", "elsewhere", "--cert-from", "root"});
    const auto my = readStore(home_, Store::My);
    ASSERT_EQ(my.size(), 1u);
    const ContainerRecord signer = container("signer");
    EXPECT_EQ(my[0].der, signer.certDer);
    EXPECT_EQ(my[0].containerId, signer.id);
    const auto linked = findContainerById(home_, my[0].containerId);
    ASSERT_TRUE(linked.has_value());
    EXPECT_EQ(linked->name, "signer");
}

struct PinCase {
    const char* label;
    const char* pin;
    const char* wrongPin;
};

TEST_F(AdminTest, PinEncryptsTheKeyWithPbkdf2AndAes256Cbc) {
    const PinCase cases[] = {
        {"digits", "12345678", "12345679"},
        {"Cyrillic, as UTF-8", "пароль", "Пароль"},
    };
    for (const PinCase& c : cases) {
        SCOPED_TRACE(c.label);
        resetHome();
        mustRun({"container", "create", "locked", "--pin", c.pin, "--my"});
        const ContainerRecord record = container("locked");
        EXPECT_TRUE(record.hasPin);
        EXPECT_TRUE(record.keyPem.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
        EXPECT_EQ(readKey(record.keyPem, nullptr), nullptr);
        EXPECT_EQ(readKey(record.keyPem, c.wrongPin), nullptr);
        const EvpPkeyPtr key = readKey(record.keyPem, c.pin);
        ASSERT_NE(key, nullptr);
        const X509Ptr cert = parseDer(record.certDer);
        ASSERT_NE(cert, nullptr);
        EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);

        BioPtr bio(BIO_new_mem_buf(record.keyPem.data(), static_cast<int>(record.keyPem.size())));
        const OsslPtr<X509_SIG, X509_SIG_free> encrypted(
            PEM_read_bio_PKCS8(bio.get(), nullptr, nullptr, nullptr));
        ASSERT_NE(encrypted, nullptr);
        const X509_ALGOR* scheme = nullptr;
        X509_SIG_get0(encrypted.get(), &scheme, nullptr);
        ASSERT_EQ(OBJ_obj2nid(scheme->algorithm), NID_pbes2);
        const OsslPtr<PBE2PARAM, PBE2PARAM_free> pbes2(static_cast<PBE2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), scheme->parameter)));
        ASSERT_NE(pbes2, nullptr);
        EXPECT_EQ(OBJ_obj2nid(pbes2->keyfunc->algorithm), NID_id_pbkdf2);
        EXPECT_EQ(OBJ_obj2nid(pbes2->encryption->algorithm), NID_aes_256_cbc);

        // Nothing in the home holds the PIN itself.
        for (const fs::path& file : filesInHome()) {
            EXPECT_EQ(contentOf(file).find(c.pin), std::string::npos) << file;
        }
    }
}

TEST_F(AdminTest, TakenNamesAreRefusedAndTheFirstContainerIsKept) {
    mustRun({"container", "create", "taken", "--unique", "taken-unique"});
    const ContainerRecord first = container("taken");
    const struct {
        const char* label;
        std::vector<std::string> args;
    } cases[] = {
        {"same name", {"container", "create", "taken"}},
        {"same name, other options",
         {"container", "create", "taken", "--no-cert", "--alg", "gost2001"}},
        {"name equal to another's unique name", {"container", "create", "taken-unique"}},
        {"unique name equal to another's name",
         {"container", "create", "fresh", "--unique", "taken"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const RunResult result = devcsp(c.args);
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.err.find("already"), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty());
    }
    ASSERT_EQ(listContainers(home_).size(), 1u);
    const ContainerRecord after = container("taken");
    EXPECT_EQ(after.keyPem, first.keyPem);
    EXPECT_EQ(after.certDer, first.certDer);
    EXPECT_EQ(after.uniqueName, "taken-unique");
}

TEST_F(AdminTest, StateIsPrivateAndLeavesNoTemporaries) {
    mustRun({"ca", "create", "root"});
    mustRun({"container", "create", "c", "--pin", "1", "--cert-from", "root", "--my"});
    EXPECT_NE(devcsp({"container", "create", "c"}).status, 0);
    const fs::path dir = home_ / "containers" / container("c").id;
    EXPECT_EQ(modeOf(home_), 0700u);
    EXPECT_EQ(modeOf(home_ / "containers"), 0700u);
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(dir / "key.pem"), 0600u);
    EXPECT_EQ(modeOf(home_ / "cas" / "root" / "key.pem"), 0600u);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(home_, ec), end; !ec && it != end; it.increment(ec)) {
        EXPECT_FALSE(it->path().filename().string().starts_with('.')) << it->path();
    }
}

}  // namespace
}  // namespace devcsp::test
