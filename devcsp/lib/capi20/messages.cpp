// CMS messages: present so the host finds every entry point, not yet served.
#include "devcsp/lib/capi20/exports.h"
#include "devcsp/lib/core/errors.h"

namespace {

using namespace devcsp;

Status notImplemented() { return ERROR_CALL_NOT_IMPLEMENTED; }

}  // namespace

HCRYPTMSG CryptMsgOpenToEncode(DWORD, DWORD, DWORD dwMsgType, const void*, char*,
                               CMSG_STREAM_INFO*) {
    return runValueEntry<HCRYPTMSG>("CryptMsgOpenToEncode", dwMsgType, nullptr,
                                    [](HCRYPTMSG&) { return notImplemented(); });
}

HCRYPTMSG CryptMsgOpenToDecode(DWORD, DWORD, DWORD dwMsgType, HCRYPTPROV_LEGACY, CERT_INFO*,
                               CMSG_STREAM_INFO*) {
    return runValueEntry<HCRYPTMSG>("CryptMsgOpenToDecode", dwMsgType, nullptr,
                                    [](HCRYPTMSG&) { return notImplemented(); });
}

BOOL CryptMsgUpdate(HCRYPTMSG, const BYTE*, DWORD, BOOL) {
    return runEntry("CryptMsgUpdate", std::nullopt, notImplemented);
}

BOOL CryptMsgGetParam(HCRYPTMSG, DWORD dwParamType, DWORD, void*, DWORD*) {
    return runEntry("CryptMsgGetParam", dwParamType, notImplemented);
}

BOOL CryptMsgControl(HCRYPTMSG, DWORD, DWORD dwCtrlType, const void*) {
    return runEntry("CryptMsgControl", dwCtrlType, notImplemented);
}

BOOL CryptMsgClose(HCRYPTMSG) { return runEntry("CryptMsgClose", std::nullopt, notImplemented); }
