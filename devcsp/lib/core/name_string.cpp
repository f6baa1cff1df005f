/*
 * Decodes a DER Name with OpenSSL and writes it as one line of text. nameToString checks the type
 * and flags, turns each entry into an optional key and a value, groups the results by RDN, and
 * joins the groups at the end. The output string is touched only in that last step, so a refused
 * call leaves it unchanged.
 */
#include "devcsp/lib/core/name_string.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <array>
#include <string_view>

#include "devcsp/common/ossl_ptr.h"
#include "devcsp/lib/core/cp1251.h"

namespace devcsp {
namespace {

// Flags outside this set are refused, not ignored, so a new flag must be added here as well as
// handled below.
constexpr DWORD kKnownFlags =
    CERT_NAME_STR_SEMICOLON_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG | CERT_NAME_STR_REVERSE_FLAG;

struct X500Key {
    const char* oid;
    const char* key;
};

// OIDs are kept in dotted form because keyFor compares them with the numeric text OBJ_obj2txt
// produces.
constexpr std::array<X500Key, 20> kX500Keys = {{
    {"2.5.4.3", "CN"},
    {"2.5.4.4", "SN"},
    {"2.5.4.5", "SERIALNUMBER"},
    {"2.5.4.6", "C"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "S"},
    {"2.5.4.9", "STREET"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"2.5.4.12", "T"},
    {"2.5.4.42", "G"},
    {"2.5.4.43", "I"},
    {"1.2.840.113549.1.9.1", "E"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"1.2.643.3.131.1.1", "INN"},
    {"1.2.643.100.1", "OGRN"},
    {"1.2.643.100.3", "SNILS"},
    {"1.2.643.100.4", "INNLE"},
    {"1.2.643.100.5", "OGRNIP"},
    {"1.2.840.113549.1.9.2", "UnstructuredName"},
}};

std::string keyFor(const std::string& oid, DWORD form) {
    if (form == CERT_X500_NAME_STR) {
        for (const X500Key& known : kX500Keys) {
            if (oid == known.oid) {
                return known.key;
            }
        }
        return "OID." + oid;
    }
    return oid;
}

bool needsQuotes(std::string_view value) {
    // The empty test must come first, since front() and back() are undefined on an empty view.
    // Outer spaces are quoted because they would blend into the separators.
    return value.empty() || value.front() == ' ' || value.back() == ' ' ||
           value.find_first_of(",+=\"\n<>#;") != std::string_view::npos;
}

// Inner quotes are doubled, so a"b becomes "a""b".
std::string quoted(std::string_view value) {
    std::string out = "\"";
    for (const char c : value) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    out += '"';
    return out;
}

}  // namespace

Status nameToString(ByteView der, DWORD strType, std::string& text) {
    // The low 16 bits hold the form and the high 16 the flags. The range test below works because
    // the three forms have consecutive values.
    const DWORD form = strType & 0xFFFF;
    if (form < CERT_SIMPLE_NAME_STR || form > CERT_X500_NAME_STR ||
        (strType & 0xFFFF0000u & ~kKnownFlags) != 0) {
        return E_INVALIDARG;
    }
    const unsigned char* p = der.data();
    const OsslPtr<X509_NAME, X509_NAME_free> name(
        d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    // d2i advances p past what it read, so this also refuses a valid Name followed by extra bytes.
    if (name == nullptr || p != der.data() + der.size()) {
        return CRYPT_E_ASN1_BADTAG;
    }
    const bool reverse = (strType & CERT_NAME_STR_REVERSE_FLAG) != 0;
    const bool quote = (strType & CERT_NAME_STR_NO_QUOTING_FLAG) == 0;
    const std::string separator = (strType & CERT_NAME_STR_SEMICOLON_FLAG) ? "; " : ", ";

    // Attributes grouped by RDN, in encoded order.
    std::vector<std::vector<std::string>> rdns;
    const int count = X509_NAME_entry_count(name.get());
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name.get(), i);
        const int set = X509_NAME_ENTRY_set(entry);
        // OpenSSL numbers each entry with its RDN, counting from 0. Entries numbered 0, 0, 1 give
        // two groups: the second stays in group 0, and the third differs from size 1 - 1 and opens
        // a new one.
        if (rdns.empty() || set != static_cast<int>(rdns.size()) - 1) {
            rdns.emplace_back();
        }
        char oid[128];
        const int oidLength = OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(entry), 1);
        unsigned char* utf8 = nullptr;
        const int valueLength = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        // Takes ownership before the checks, so the buffer is freed on the error return too.
        const OsslBuffer<unsigned char> owned(utf8);
        // OBJ_obj2txt returns the full length even when it had to cut the text, so a length that
        // reaches the buffer size means a truncated OID.
        if (oidLength <= 0 || static_cast<std::size_t>(oidLength) >= sizeof oid ||
            valueLength < 0) {
            ERR_clear_error();
            return CRYPT_E_ASN1_BADTAG;
        }
        std::string value = utf8ToCp1251Lossy(std::string_view(
            reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(valueLength)));
        if (quote && needsQuotes(value)) {
            value = quoted(value);
        }
        std::string attribute;
        if (form != CERT_SIMPLE_NAME_STR) {
            attribute = keyFor(std::string(oid, static_cast<std::size_t>(oidLength)), form) + "=";
        }
        rdns.back().push_back(attribute + value);
    }
    text.clear();
    for (std::size_t i = 0; i < rdns.size(); ++i) {
        // Reversal swaps whole RDNs; attributes inside one keep their order. With three RDNs, i =
        // 0 reads index 2.
        const auto& rdn = rdns[reverse ? rdns.size() - 1 - i : i];
        if (i > 0) {
            text += separator;
        }
        for (std::size_t j = 0; j < rdn.size(); ++j) {
            text += (j > 0 ? " + " : "") + rdn[j];
        }
    }
    return kOk;
}

}  // namespace devcsp
