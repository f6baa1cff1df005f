// devcsp_cms_scenario: the host's message and CAdES sequences in a process of their own, with
// both provider libraries loaded, so that the leak report written at exit and faults read once
// per process can be observed. Prints one line per call: "<call> ok" or "<call> fail <hex>".
//
//   devcsp_cms_scenario steps CONTAINER   sign, decode, co-sign, verify, CAdES; all released
//   devcsp_cms_scenario leaky CONTAINER   the same, leaving a message, a verification
//                                         information and a signed blob behind
#include <cstdio>
#include <string>
#include <vector>

#include "cades_api.h"
#include "provider_api.h"

namespace {

const ProviderApi& api = provider();
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr const char* kDataOid = "1.2.840.113549.1.7.1";
using Bytes = std::vector<BYTE>;

bool report(const char* call, BOOL ok) {
    if (ok) {
        std::printf("%s ok\n", call);
    } else {
        std::printf("%s fail %lx\n", call, static_cast<unsigned long>(api.GetLastError()));
    }
    return ok != FALSE;
}

Bytes fetch(HCRYPTMSG message, DWORD type, const char* call) {
    DWORD size = 0;
    if (!report(call, api.CryptMsgGetParam(message, type, 0, nullptr, &size))) {
        return {};
    }
    Bytes data(size);
    api.CryptMsgGetParam(message, type, 0, data.data(), &size);
    return data;
}

int run(const char* container, bool leak) {
    const CadesApi& lib = cades();
    HCRYPTPROV prov = 0;
    HCRYPTKEY key = 0;
    BYTE der[8192];
    DWORD derSize = sizeof der;
    const BYTE empty = 0;
    if (!api.CryptAcquireContextA(&prov, container, nullptr, PROV_GOST_2012_256, CRYPT_SILENT) ||
        !api.CryptSetProvParam(prov, PP_KEYEXCHANGE_PIN, &empty, 0) ||
        !api.CryptGetUserKey(prov, AT_KEYEXCHANGE, &key) ||
        !api.CryptGetKeyParam(key, KP_CERTIFICATE, der, &derSize, 0)) {
        std::printf("setup failed %lx\n", static_cast<unsigned long>(api.GetLastError()));
        return 1;
    }
    PCCERT_CONTEXT certificate = api.CertCreateCertificateContext(kEncoding, der, derSize);
    const Bytes content = {'d', 'a', 't', 'a'};

    CMSG_SIGNER_ENCODE_INFO record{};
    record.cbSize = sizeof record;
    record.pCertInfo = certificate->pCertInfo;
    record.hCryptProv = prov;
    record.dwKeySpec = AT_KEYEXCHANGE;
    record.HashAlgorithm.pszObjId = const_cast<char*>("1.2.643.7.1.1.2.2");
    CERT_BLOB blob{derSize, der};
    CMSG_SIGNED_ENCODE_INFO info{};
    info.cbSize = sizeof info;
    info.cSigners = 1;
    info.rgSigners = &record;
    info.cCertEncoded = 1;
    info.rgCertEncoded = &blob;
    HCRYPTMSG encoding = api.CryptMsgOpenToEncode(kEncoding, CMSG_DETACHED_FLAG, CMSG_SIGNED, &info,
                                                  nullptr, nullptr);
    report("CryptMsgOpenToEncode", encoding != nullptr);
    report("CryptMsgUpdate", api.CryptMsgUpdate(encoding, content.data(), 4, TRUE));
    const Bytes signature = fetch(encoding, CMSG_CONTENT_PARAM, "CryptMsgGetParam/2");
    report("CryptMsgClose", api.CryptMsgClose(encoding));

    HCRYPTMSG decoding =
        api.CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
    report("CryptMsgOpenToDecode", decoding != nullptr);
    report("CryptMsgUpdate", api.CryptMsgUpdate(decoding, signature.data(),
                                                static_cast<DWORD>(signature.size()), TRUE));
    report("CryptMsgUpdate", api.CryptMsgUpdate(decoding, content.data(), 4, TRUE));
    report("CryptMsgControl/6", api.CryptMsgControl(decoding, 0, CMSG_CTRL_ADD_SIGNER, &record));
    report("CryptMsgControl/10", api.CryptMsgControl(decoding, 0, CMSG_CTRL_ADD_CERT, &blob));
    fetch(decoding, CMSG_SIGNER_CERT_ID_PARAM, "CryptMsgGetParam/38");
    CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{};
    para.cbSize = sizeof para;
    para.dwSignerIndex = 1;
    para.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
    para.pvSigner = const_cast<CERT_CONTEXT*>(certificate);
    report("CryptMsgControl/19",
           api.CryptMsgControl(decoding, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para));
    if (!leak) {
        report("CryptMsgClose", api.CryptMsgClose(decoding));
    }

    HCERTSTORE my = api.CertOpenSystemStoreA(0, "MY");
    PCCERT_CONTEXT linked =
        api.CertFindCertificateInStore(my, kEncoding, 0, CERT_FIND_ANY, nullptr, nullptr);
    CRYPT_SIGN_MESSAGE_PARA sign{};
    sign.cbSize = sizeof sign;
    sign.dwMsgEncodingType = kEncoding;
    sign.pSigningCert = linked;
    sign.HashAlgorithm.pszObjId = const_cast<char*>("1.2.643.7.1.1.2.2");
    sign.cMsgCert = 1;
    sign.rgpMsgCert = &linked;
    CADES_SIGN_PARA cadesSign{};
    cadesSign.dwSize = sizeof cadesSign;
    cadesSign.dwCadesType = CADES_BES;
    CADES_SIGN_MESSAGE_PARA signPara{sizeof signPara, &sign, &cadesSign};
    const Bytes hash(32, 0x5A);
    CRYPT_DATA_BLOB* cadesBlob = nullptr;
    report("CadesSignHash", lib.CadesSignHash(&signPara, hash.data(), 32, kDataOid, &cadesBlob));
    Bytes cadesMessage;
    if (cadesBlob != nullptr) {
        cadesMessage.assign(cadesBlob->pbData, cadesBlob->pbData + cadesBlob->cbData);
        if (!leak) {
            api.LocalFree(cadesBlob->pbData);
            api.LocalFree(cadesBlob);
        }
    }
    CRYPT_VERIFY_MESSAGE_PARA verify{sizeof verify, kEncoding, 0, nullptr, nullptr};
    CADES_VERIFICATION_PARA cadesVerify{};
    cadesVerify.dwSize = sizeof cadesVerify;
    cadesVerify.dwCadesType = CADES_BES;
    CADES_VERIFY_MESSAGE_PARA verifyPara{sizeof verifyPara, &verify, &cadesVerify};
    CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<char*>("1.2.643.7.1.1.2.2"), {0, nullptr}};
    CADES_VERIFICATION_INFO* verdict = nullptr;
    report("CadesVerifyHash", lib.CadesVerifyHash(&verifyPara, 0, cadesMessage.data(),
                                                  static_cast<DWORD>(cadesMessage.size()),
                                                  hash.data(), 32, &algorithm, &verdict));
    if (verdict != nullptr) {
        std::printf("status %lu\n", static_cast<unsigned long>(verdict->dwStatus));
        if (!leak) {
            report("CadesFreeVerificationInfo", lib.CadesFreeVerificationInfo(verdict));
        }
    }
    api.CertFreeCertificateContext(linked);
    api.CertCloseStore(my, 0);
    api.CertFreeCertificateContext(certificate);
    api.CryptDestroyKey(key);
    api.CryptReleaseContext(prov, 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string scenario = argc > 1 ? argv[1] : "";
    if ((scenario == "steps" || scenario == "leaky") && argc == 3) {
        return run(argv[2], scenario == "leaky");
    }
    std::fprintf(stderr, "usage: devcsp_cms_scenario steps|leaky CONTAINER\n");
    return 2;
}
