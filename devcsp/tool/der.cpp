/*
 * Wraps OpenSSL's C encoders and decoders so that callers deal in strings and owning pointers.
 * Failures come back as an empty string or null, and buffers that OpenSSL allocates are freed
 * here.
 */
#include "devcsp/tool/der.h"

namespace devcsp::tool {
namespace {

template <typename T, int (*Encode)(const T*, unsigned char**)>
std::string encode(const T* object) {
    // The first call, without a buffer, only measures; the second writes into a string of exactly
    // that size.
    const int length = Encode(object, nullptr);
    if (length <= 0) {
        return {};
    }
    std::string der(static_cast<size_t>(length), '\0');
    // The encoder moves this pointer past what it wrote, so it is a separate variable and not the
    // string's own start.
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    return Encode(object, &out) == length ? der : std::string();
}

}  // namespace

std::string certificateDer(X509* cert) { return encode<X509, i2d_X509>(cert); }

std::string crlDer(X509_CRL* crl) { return encode<X509_CRL, i2d_X509_CRL>(crl); }

X509Ptr parseCertificate(std::string_view der) {
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr cert(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
    // d2i_X509 leaves in after the last byte it used. A 500-byte certificate followed by one
    // newline stops at 500 of 501 and is refused.
    if (cert == nullptr || in != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
        return nullptr;
    }
    return cert;
}

std::string base64Line(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // appends: 4 bytes need 4 * 2 + 1 = 9. The resize below then drops the NUL, leaving 8.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return text;
}

std::string commonName(X509* cert) {
    X509_NAME* subject = X509_get_subject_name(cert);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) {
        return {};
    }
    unsigned char* raw = nullptr;
    const int length =
        ASN1_STRING_to_UTF8(&raw, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    // Takes ownership before the length check, so each way out frees the buffer.
    const OsslBuffer<unsigned char> utf8(raw);
    if (length < 0) {
        return {};
    }
    return std::string(reinterpret_cast<char*>(utf8.get()), static_cast<size_t>(length));
}

std::string serialHex(const ASN1_INTEGER* serial) {
    BignumPtr number(ASN1_INTEGER_to_BN(serial, nullptr));
    if (number == nullptr) {
        return {};
    }
    const OsslBuffer<char> hex(BN_bn2hex(number.get()));
    return hex == nullptr ? std::string() : std::string(hex.get());
}

}  // namespace devcsp::tool
