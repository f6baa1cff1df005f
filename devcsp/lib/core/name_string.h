// CertNameToStrA: a DER Name as text, in Windows-1251. The three forms are the values alone
// (CERT_SIMPLE_NAME_STR), "OID=value" (CERT_OID_NAME_STR) and "KEY=value" with the usual
// X.500 keys (CERT_X500_NAME_STR); RDNs in encoded order unless CERT_NAME_STR_REVERSE_FLAG,
// separated by ", " or with CERT_NAME_STR_SEMICOLON_FLAG "; ", values quoted where they hold
// separators unless CERT_NAME_STR_NO_QUOTING_FLAG.
#pragma once

#include <string>

#include "devcsp/lib/core/der.h"
#include "devcsp/lib/core/errors.h"

namespace devcsp {

Status nameToString(ByteView name, DWORD strType, std::string& text);

}  // namespace devcsp
