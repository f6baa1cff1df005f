// CMS messages: signed messages encoded with the container's key, decoded, co-signed, given
// certificates and verified.
#include "devcsp/lib/capi20/exports.h"
#include "devcsp/lib/core/cms_message.h"
#include "devcsp/lib/core/context.h"
#include "devcsp/lib/core/msg_codes.h"

namespace {

using namespace devcsp;

// Opens, feeds, queries, controls and closes signed CMS messages behind HCRYPTMSG handles. A
// message starts with one of the two open functions, which check the arguments and hand out a
// Message; later calls look the handle up and pass their arguments to that object, which does the
// CMS work. The open calls return the handle itself and so go through runValueEntry, while the
// others return BOOL through runEntry. CryptMsgClose ends the handle's life.
Status openToEncode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                    const void* pvMsgEncodeInfo, const char* pszInnerContentObjID,
                    const CMSG_STREAM_INFO* pStreamInfo, HCRYPTMSG& out) {
    if (!isMessageEncoding(dwMsgEncodingType)) {
        return E_INVALIDARG;
    }
    if (dwMsgType != CMSG_SIGNED) {
        return kInvalidMsgType;
    }
    // Messages are held whole; streaming is not emulated.
    if (pStreamInfo != nullptr) {
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    std::shared_ptr<Message> message;
    // The cast relies on the type check above: only for CMSG_SIGNED does the untyped pointer mean
    // a CMSG_SIGNED_ENCODE_INFO. A null pointer is passed on as it is.
    if (const Status status = Message::openToEncode(
            dwFlags, static_cast<const CMSG_SIGNED_ENCODE_INFO*>(pvMsgEncodeInfo),
            pszInnerContentObjID, message);
        status != kOk) {
        return status;
    }
    // Reached only on success; the failure returns above leave out untouched.
    out = handOut(std::move(message));
    return kOk;
}

// Creates a message with no content yet; the encoded bytes arrive later through CryptMsgUpdate.
// That is why nothing about the data can be reported here.
Status openToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                    HCRYPTPROV_LEGACY hCryptProv, const CERT_INFO* pRecipientInfo,
                    const CMSG_STREAM_INFO* pStreamInfo, HCRYPTMSG& out) {
    if (!isMessageEncoding(dwMsgEncodingType)) {
        return E_INVALIDARG;
    }
    // Type 0 takes the type from the data; signed messages are the only ones devcsp reads.
    if (dwMsgType != 0 && dwMsgType != CMSG_SIGNED) {
        return kInvalidMsgType;
    }
    // Zero means that no provider was given. Any other value must be a live context, but it is
    // only checked and not passed to the message.
    if (hCryptProv != 0 && findContext(hCryptProv) == nullptr) {
        return NTE_BAD_UID;
    }
    // A recipient belongs to enveloped messages only.
    if (pRecipientInfo != nullptr) {
        return E_INVALIDARG;
    }
    // Tested after the recipient, so a call that gives both gets E_INVALIDARG.
    if (pStreamInfo != nullptr) {
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    std::shared_ptr<Message> message;
    if (const Status status = Message::openToDecode(dwFlags, message); status != kOk) {
        return status;
    }
    out = handOut(std::move(message));
    return kOk;
}

// Passes one piece of data to the message, with fFinal marking the last piece.
Status update(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal) {
    const auto message = findMessage(hCryptMsg);
    if (message == nullptr) {
        return E_INVALIDARG;
    }
    // Null is accepted with a count of zero, so a caller can finish with an empty last piece:
    // null, 0, TRUE.
    if (pbData == nullptr && cbData != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    // BOOL is an integer type, so the comparison with FALSE makes every nonzero value, such as 2,
    // count as final.
    return message->update(cbData == 0 ? ByteView() : ByteView(pbData, cbData), fFinal != FALSE);
}

// Only the handle is checked here. The parameter type, the index and both output pointers reach
// the message as the caller gave them.
Status getParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData,
                DWORD* pcbData) {
    const auto message = findMessage(hCryptMsg);
    if (message == nullptr) {
        return E_INVALIDARG;
    }
    return message->getParam(dwParamType, dwIndex, pvData, pcbData);
}

Status control(HCRYPTMSG hCryptMsg, DWORD dwFlags, DWORD dwCtrlType, const void* pvCtrlPara) {
    const auto message = findMessage(hCryptMsg);
    if (message == nullptr) {
        return E_INVALIDARG;
    }
    // Flags belong to the decryption controls, which signed messages do not have.
    if (dwFlags != 0) {
        return NTE_BAD_FLAGS;
    }
    return message->control(dwCtrlType, pvCtrlPara);
}

}  // namespace

// The nullptr given to runValueEntry is the failure value, since this function has no BOOL to
// return; the same holds for CryptMsgOpenToDecode.
HCRYPTMSG CryptMsgOpenToEncode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                               const void* pvMsgEncodeInfo, char* pszInnerContentObjID,
                               CMSG_STREAM_INFO* pStreamInfo) {
    return runValueEntry<HCRYPTMSG>(
        "CryptMsgOpenToEncode", dwMsgType, nullptr, [&](HCRYPTMSG& out) {
            return openToEncode(dwMsgEncodingType, dwFlags, dwMsgType, pvMsgEncodeInfo,
                                pszInnerContentObjID, pStreamInfo, out);
        });
}

HCRYPTMSG CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                               HCRYPTPROV_LEGACY hCryptProv, CERT_INFO* pRecipientInfo,
                               CMSG_STREAM_INFO* pStreamInfo) {
    return runValueEntry<HCRYPTMSG>(
        "CryptMsgOpenToDecode", dwMsgType, nullptr, [&](HCRYPTMSG& out) {
            return openToDecode(dwMsgEncodingType, dwFlags, dwMsgType, hCryptProv, pRecipientInfo,
                                pStreamInfo, out);
        });
}

BOOL CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal) {
    return runEntry("CryptMsgUpdate", std::nullopt,
                    [&] { return update(hCryptMsg, pbData, cbData, fFinal); });
}

BOOL CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData,
                      DWORD* pcbData) {
    return runEntry(
        "CryptMsgGetParam", dwParamType,
        [&] { return getParam(hCryptMsg, dwParamType, dwIndex, pvData, pcbData); },
        nothingAt(pcbData));
}

BOOL CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD dwFlags, DWORD dwCtrlType, const void* pvCtrlPara) {
    return runEntry("CryptMsgControl", dwCtrlType,
                    [&] { return control(hCryptMsg, dwFlags, dwCtrlType, pvCtrlPara); });
}

BOOL CryptMsgClose(HCRYPTMSG hCryptMsg) {
    return runEntry("CryptMsgClose", std::nullopt, [&] {
        // The condition groups as (null or removed) ? kOk : E_INVALIDARG. Closing a null handle
        // therefore succeeds, and the table is never asked to remove one.
        return hCryptMsg == nullptr || messages().remove(hCryptMsg) ? kOk : E_INVALIDARG;
    });
}
