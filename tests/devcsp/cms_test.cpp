#include "cms_test.h"

#include <fstream>

namespace fs = std::filesystem;

void releaseMessage(HCRYPTMSG message) { provider().CryptMsgClose(message); }

const std::vector<Algorithm>& algorithms() {
    static const std::vector<Algorithm> all = {
        {"gost2001", "1.2.643.2.2.9", "md_gost94", "GOST-R-34.11-94", 32},
        {"gost2012-256", "1.2.643.7.1.1.2.2", "md_gost12_256", "Streebog-256", 32},
        {"gost2012-512", "1.2.643.7.1.1.2.3", "md_gost12_512", "Streebog-512", 64},
    };
    return all;
}

void CmsTest::makeSignerPerAlgorithm() {
    make({"ca", "create", "Root"});
    for (const Algorithm& algorithm : algorithms()) {
        make({"container", "create", algorithm.tool, "--alg", algorithm.tool, "--cert-from",
              "Root"});
    }
}

void CmsTest::openSigner(Signer& signer, const std::string& container, const std::string& pin) {
    openContainer(signer.prov, container, pin);
    KeyGuard key;
    ASSERT_TRUE(api.CryptGetUserKey(signer.prov.get(), AT_KEYEXCHANGE, key.out()))
        << std::hex << api.GetLastError();
    signer.certDer = keyParam(key.get(), KP_CERTIFICATE);
    *signer.cert.out() = api.CertCreateCertificateContext(
        kEncoding, signer.certDer.data(), static_cast<DWORD>(signer.certDer.size()));
    ASSERT_NE(signer.cert.get(), nullptr) << std::hex << api.GetLastError();
}

CMSG_SIGNER_ENCODE_INFO CmsTest::signerRecord(const Signer& signer, const char* hashOid) {
    CMSG_SIGNER_ENCODE_INFO record{};
    record.cbSize = sizeof record;
    record.pCertInfo = signer.cert.get() == nullptr ? nullptr : signer.cert.get()->pCertInfo;
    record.hCryptProv = signer.prov.get();
    record.dwKeySpec = AT_KEYEXCHANGE;
    record.HashAlgorithm.pszObjId = const_cast<char*>(hashOid);
    return record;
}

Bytes CmsTest::encode(const Signer& signer, const char* hashOid, const Bytes& content,
                      bool detached) {
    CMSG_SIGNER_ENCODE_INFO record = signerRecord(signer, hashOid);
    CERT_BLOB certificate{static_cast<DWORD>(signer.certDer.size()),
                          const_cast<BYTE*>(signer.certDer.data())};
    CMSG_SIGNED_ENCODE_INFO info{};
    info.cbSize = sizeof info;
    info.cSigners = 1;
    info.rgSigners = &record;
    info.cCertEncoded = 1;
    info.rgCertEncoded = &certificate;
    MsgGuard message(api.CryptMsgOpenToEncode(kEncoding, detached ? CMSG_DETACHED_FLAG : 0,
                                              CMSG_SIGNED, &info, nullptr, nullptr));
    if (message.get() == nullptr) {
        ADD_FAILURE() << "CryptMsgOpenToEncode: " << std::hex << api.GetLastError();
        return {};
    }
    if (!api.CryptMsgUpdate(message.get(), content.data(), static_cast<DWORD>(content.size()),
                            TRUE)) {
        ADD_FAILURE() << "CryptMsgUpdate: " << std::hex << api.GetLastError();
        return {};
    }
    return param(message.get(), CMSG_CONTENT_PARAM);
}

Bytes CmsTest::param(HCRYPTMSG message, DWORD type, DWORD index) {
    DWORD size = 0;
    if (!api.CryptMsgGetParam(message, type, index, nullptr, &size)) {
        ADD_FAILURE() << "size of message parameter " << type << ": " << std::hex
                      << api.GetLastError();
        return {};
    }
    Bytes data(size);
    EXPECT_TRUE(api.CryptMsgGetParam(message, type, index, data.data(), &size))
        << std::hex << api.GetLastError();
    data.resize(size);
    return data;
}

DWORD CmsTest::count(HCRYPTMSG message, DWORD type) {
    DWORD value = 0;
    DWORD size = sizeof value;
    EXPECT_TRUE(api.CryptMsgGetParam(message, type, 0, &value, &size))
        << std::hex << api.GetLastError();
    EXPECT_EQ(size, sizeof value);
    return value;
}

void CmsTest::decode(MsgGuard& message, const Bytes& encoded, const std::optional<Bytes>& content) {
    *message.out() = api.CryptMsgOpenToDecode(kEncoding, content ? CMSG_DETACHED_FLAG : 0, 0, 0,
                                              nullptr, nullptr);
    ASSERT_NE(message.get(), nullptr) << std::hex << api.GetLastError();
    ASSERT_TRUE(
        api.CryptMsgUpdate(message.get(), encoded.data(), static_cast<DWORD>(encoded.size()), TRUE))
        << std::hex << api.GetLastError();
    if (content) {
        ASSERT_TRUE(api.CryptMsgUpdate(message.get(), content->data(),
                                       static_cast<DWORD>(content->size()), TRUE))
            << std::hex << api.GetLastError();
    }
}

std::vector<DWORD> CmsTest::verifySigners(const Bytes& encoded,
                                          const std::optional<Bytes>& content) {
    MsgGuard message;
    decode(message, encoded, content);
    StoreGuard store(api.CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    const DWORD certificates = count(message.get(), CMSG_CERT_COUNT_PARAM);
    for (DWORD i = 0; i < certificates; ++i) {
        const Bytes der = param(message.get(), CMSG_CERT_PARAM, i);
        CertGuard context(api.CertCreateCertificateContext(kEncoding, der.data(),
                                                           static_cast<DWORD>(der.size())));
        EXPECT_TRUE(api.CertAddCertificateContextToStore(store.get(), context.get(),
                                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    }
    std::vector<DWORD> results;
    const DWORD signers = count(message.get(), CMSG_SIGNER_COUNT_PARAM);
    for (DWORD i = 0; i < signers; ++i) {
        const Bytes id = param(message.get(), CMSG_SIGNER_CERT_ID_PARAM, i);
        CertGuard found(api.CertFindCertificateInStore(store.get(), kEncoding, 0, CERT_FIND_CERT_ID,
                                                       id.data(), nullptr));
        if (found.get() == nullptr) {
            results.push_back(api.GetLastError());
            continue;
        }
        CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{};
        para.cbSize = sizeof para;
        para.dwSignerIndex = i;
        para.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
        para.pvSigner = const_cast<CERT_CONTEXT*>(found.get());
        const BOOL good =
            api.CryptMsgControl(message.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para);
        results.push_back(good ? 0 : api.GetLastError());
    }
    return results;
}

fs::path CmsTest::file(const std::string& name, const Bytes& bytes) {
    const fs::path dir = home.path() / "files";
    fs::create_directories(dir);
    const fs::path path = dir / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
}

fs::path CmsTest::containerKey(const std::string& container) {
    for (const auto& entry : fs::directory_iterator(home.path() / "containers")) {
        if (contentOf(entry.path() / "name") == container) {
            return entry.path() / "key.pem";
        }
    }
    ADD_FAILURE() << "no container " << container;
    return {};
}

fs::path CmsTest::certificatePem(const std::string& container) {
    const fs::path der = file(container + ".cer", home.certificate(container));
    const fs::path pem = home.path() / "files" / (container + ".pem");
    const ProgramResult converted =
        openssl({"x509", "-inform", "DER", "-in", der.string(), "-out", pem.string()});
    EXPECT_EQ(converted.status, 0);
    return pem;
}

ProgramResult CmsTest::openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {OPENSSL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, {});
}

bool CmsTest::opensslVerifies(const Bytes& encoded, const std::optional<Bytes>& content) {
    std::vector<std::string> args = {"cms",     "-verify",
                                     "-engine", "gost",
                                     "-binary", "-noverify",
                                     "-inform", "DER",
                                     "-in",     file("verify.p7s", encoded).string(),
                                     "-out",    (home.path() / "files" / "verified").string()};
    if (content) {
        args.insert(args.end(), {"-content", file("verify.content", *content).string()});
    }
    return openssl(args).status == 0;
}

Bytes CmsTest::opensslSign(const std::string& container, const std::string& digest,
                           const Bytes& content, const std::vector<std::string>& options) {
    const fs::path out = home.path() / "files" / "signed.p7s";
    std::vector<std::string> args = {"cms",
                                     "-sign",
                                     "-engine",
                                     "gost",
                                     "-binary",
                                     "-md",
                                     digest,
                                     "-signer",
                                     certificatePem(container).string(),
                                     "-inkey",
                                     containerKey(container).string(),
                                     "-in",
                                     file("sign.content", content).string(),
                                     "-outform",
                                     "DER",
                                     "-out",
                                     out.string()};
    args.insert(args.end(), options.begin(), options.end());
    const ProgramResult signedByOpenssl = openssl(args);
    EXPECT_EQ(signedByOpenssl.status, 0);
    return bytesOf(contentOf(out));
}
