// Every error code a reply can carry, grouped by the module that raises it, and its text on the
// wire. An enumerator is spelt as its text without "ERR_", so a search for either finds both,
// and a misspelt code does not compile. The texts are part of the host's interface: the
// extension and the pages that use it match on them.
#pragma once

#include <string_view>

namespace zolvane {

enum class ErrorCode {
    // The messaging loop: reading a frame, parsing it, the request's type, and the reply's text.
    READ_LENGTH,
    MESSAGE_TOO_LARGE,
    READ_MESSAGE,
    PARSE_ERROR,
    OUT_OF_MEMORY,
    INVALID_REPLY_ENCODING,
    MISSING_TYPE,
    INVALID_TYPE_FORMAT,
    UNKNOWN_TYPE,

    // The member kind checks before dispatch: a known member of the wrong JSON kind.
    INVALID_DATA_FORMAT,
    INVALID_PIN_FORMAT,
    INVALID_CONTAINER_FORMAT,
    INVALID_ATTACHED_FORMAT,
    INVALID_SIGNATURE_FORMAT,
    INVALID_CERTIFICATE_FORMAT,
    INVALID_SESSION_ID_FORMAT,
    INVALID_CHUNK_INDEX_FORMAT,
    INVALID_TOTAL_CHUNKS_FORMAT,
    INVALID_FINAL_TYPE_FORMAT,
    INVALID_RESPONSE_SESSION_ID_FORMAT,
    INVALID_CADES_TYPE_FORMAT,
    INVALID_TSP_URL_FORMAT,

    // The signing and verification handlers: a member they need is missing or empty.
    MISSING_CONTAINER,
    EMPTY_CONTAINER,
    MISSING_DATA,
    EMPTY_DATA,
    EMPTY_HASH,
    MISSING_CERTIFICATE,
    EMPTY_CERTIFICATE,
    MISSING_SIGNATURE,
    EMPTY_SIGNATURE,

    // The long-term forms of the signing requests: the form asked for, its services (the
    // time-stamping authority, the revocation responders) and the signer's revocation.
    INVALID_CADES_TYPE,
    MISSING_TSP_URL,
    INVALID_TSP_URL,
    SERVICE_UNREACHABLE,
    SERVICE_TIMEOUT,
    SERVICE_BAD_RESPONSE,
    SIGNER_REVOKED,
    REVOCATION_UNAVAILABLE,

    // "enhance": a signature that cannot be raised to the form asked for.
    NOT_CADES_SIGNATURE,
    ALREADY_ENHANCED,
    ENHANCE,

    // Chunked requests (chunking): the chunk's members, the session's limits and its final type.
    MISSING_SESSION_ID,
    MISSING_CHUNK_INDEX,
    MISSING_TOTAL_CHUNKS,
    MISSING_CHUNK_DATA,
    MISSING_FINAL_TYPE,
    INVALID_CHUNK_PARAMS,
    TOO_MANY_CHUNKS,
    TOO_MANY_SESSIONS,
    CHUNK_COUNT_MISMATCH,
    FINAL_TYPE_MISMATCH,
    CHUNK_ALREADY_RECEIVED,
    SESSION_TOO_LARGE,
    CHUNK_BUDGET_EXCEEDED,
    UNSUPPORTED_FINAL_TYPE,
    // The digest and the cancelling of a chunked request in the middle of its pieces.
    SESSION_NOT_FOUND,
    CHUNKS_NOT_CONTIGUOUS,
    DOCUMENT_CHANGED,

    // Chunked replies (chunking): fetching a chunk of a reply too large for one message.
    MISSING_RESPONSE_SESSION_ID,
    MISSING_RESPONSE_CHUNK_INDEX,
    RESPONSE_SESSION_NOT_FOUND,
    INVALID_RESPONSE_CHUNK_INDEX,

    // The update: the manifest, the download, its checks and the replacement of the executable.
    CURRENT_PATH,
    MANIFEST_DOWNLOAD_FAILED,
    MANIFEST_PARSE_ERROR,
    MANIFEST_SIGNATURE_INVALID,
    DOWNLOAD_FAILED,
    INVALID_FILE,
    SIGNATURE_INVALID,
    REPLACE_FAILED,

    // The crypto service, before any provider call: no provider, or input that is not Base64.
    CSP_INIT,
    INVALID_DATA_BASE64,
    INVALID_SIGNATURE_BASE64,
    INVALID_CERTIFICATE,

    // The crypto service: key containers, their keys and certificates.
    ENUM_CONTAINERS,
    INIT_CONTAINER,
    INVALID_PIN,
    GET_KEY,
    GET_CERT,
    CREATE_CERT,
    OPEN_STORE,
    CERT_NOT_FOUND,
    CERT_PRIVATE_KEY,

    // The crypto service: hashes, raw signatures and public keys.
    CREATE_HASH,
    SET_HASH_PARAM,
    HASH_DATA,
    GET_HASH,
    GET_HASH_VALUE,
    GET_PUBLIC_KEY_INFO,
    SIGN_HASH,
    IMPORT_PUBLIC_KEY,
    VERIFY_SIGNATURE,

    // The crypto service: CMS messages, their signers and the certificates they carry.
    MSG_OPEN,
    MSG_UPDATE,
    GET_PARAM,
    ADD_SIGNER,
    ADD_CERT,
    GET_CERT_COUNT,
    NO_CERTIFICATES,
    CERT_STORE_OPEN,
    GET_CERT_PARAM,
    CREATE_CERT_CONTEXT,
    ADD_CERT_TO_STORE,
    SIGNER_COUNT,
    GET_SIGNER_CERT_ID,

    // The crypto service: certificate chains.
    CERT_CHAIN_ENGINE,
};

// The code's text, "ERR_" and the enumerator's name.
constexpr std::string_view errorText(ErrorCode code) {
    switch (code) {
        case ErrorCode::READ_LENGTH:
            return "ERR_READ_LENGTH";
        case ErrorCode::MESSAGE_TOO_LARGE:
            return "ERR_MESSAGE_TOO_LARGE";
        case ErrorCode::READ_MESSAGE:
            return "ERR_READ_MESSAGE";
        case ErrorCode::PARSE_ERROR:
            return "ERR_PARSE_ERROR";
        case ErrorCode::OUT_OF_MEMORY:
            return "ERR_OUT_OF_MEMORY";
        case ErrorCode::INVALID_REPLY_ENCODING:
            return "ERR_INVALID_REPLY_ENCODING";
        case ErrorCode::MISSING_TYPE:
            return "ERR_MISSING_TYPE";
        case ErrorCode::INVALID_TYPE_FORMAT:
            return "ERR_INVALID_TYPE_FORMAT";
        case ErrorCode::UNKNOWN_TYPE:
            return "ERR_UNKNOWN_TYPE";
        case ErrorCode::INVALID_DATA_FORMAT:
            return "ERR_INVALID_DATA_FORMAT";
        case ErrorCode::INVALID_PIN_FORMAT:
            return "ERR_INVALID_PIN_FORMAT";
        case ErrorCode::INVALID_CONTAINER_FORMAT:
            return "ERR_INVALID_CONTAINER_FORMAT";
        case ErrorCode::INVALID_ATTACHED_FORMAT:
            return "ERR_INVALID_ATTACHED_FORMAT";
        case ErrorCode::INVALID_SIGNATURE_FORMAT:
            return "ERR_INVALID_SIGNATURE_FORMAT";
        case ErrorCode::INVALID_CERTIFICATE_FORMAT:
            return "ERR_INVALID_CERTIFICATE_FORMAT";
        case ErrorCode::INVALID_SESSION_ID_FORMAT:
            return "ERR_INVALID_SESSION_ID_FORMAT";
        case ErrorCode::INVALID_CHUNK_INDEX_FORMAT:
            return "ERR_INVALID_CHUNK_INDEX_FORMAT";
        case ErrorCode::INVALID_TOTAL_CHUNKS_FORMAT:
            return "ERR_INVALID_TOTAL_CHUNKS_FORMAT";
        case ErrorCode::INVALID_FINAL_TYPE_FORMAT:
            return "ERR_INVALID_FINAL_TYPE_FORMAT";
        case ErrorCode::INVALID_RESPONSE_SESSION_ID_FORMAT:
            return "ERR_INVALID_RESPONSE_SESSION_ID_FORMAT";
        case ErrorCode::INVALID_CADES_TYPE_FORMAT:
            return "ERR_INVALID_CADES_TYPE_FORMAT";
        case ErrorCode::INVALID_TSP_URL_FORMAT:
            return "ERR_INVALID_TSP_URL_FORMAT";
        case ErrorCode::INVALID_CADES_TYPE:
            return "ERR_INVALID_CADES_TYPE";
        case ErrorCode::MISSING_TSP_URL:
            return "ERR_MISSING_TSP_URL";
        case ErrorCode::INVALID_TSP_URL:
            return "ERR_INVALID_TSP_URL";
        case ErrorCode::SERVICE_UNREACHABLE:
            return "ERR_SERVICE_UNREACHABLE";
        case ErrorCode::SERVICE_TIMEOUT:
            return "ERR_SERVICE_TIMEOUT";
        case ErrorCode::SERVICE_BAD_RESPONSE:
            return "ERR_SERVICE_BAD_RESPONSE";
        case ErrorCode::SIGNER_REVOKED:
            return "ERR_SIGNER_REVOKED";
        case ErrorCode::REVOCATION_UNAVAILABLE:
            return "ERR_REVOCATION_UNAVAILABLE";
        case ErrorCode::NOT_CADES_SIGNATURE:
            return "ERR_NOT_CADES_SIGNATURE";
        case ErrorCode::ALREADY_ENHANCED:
            return "ERR_ALREADY_ENHANCED";
        case ErrorCode::ENHANCE:
            return "ERR_ENHANCE";
        case ErrorCode::MISSING_CONTAINER:
            return "ERR_MISSING_CONTAINER";
        case ErrorCode::EMPTY_CONTAINER:
            return "ERR_EMPTY_CONTAINER";
        case ErrorCode::MISSING_DATA:
            return "ERR_MISSING_DATA";
        case ErrorCode::EMPTY_DATA:
            return "ERR_EMPTY_DATA";
        case ErrorCode::EMPTY_HASH:
            return "ERR_EMPTY_HASH";
        case ErrorCode::MISSING_CERTIFICATE:
            return "ERR_MISSING_CERTIFICATE";
        case ErrorCode::EMPTY_CERTIFICATE:
            return "ERR_EMPTY_CERTIFICATE";
        case ErrorCode::MISSING_SIGNATURE:
            return "ERR_MISSING_SIGNATURE";
        case ErrorCode::EMPTY_SIGNATURE:
            return "ERR_EMPTY_SIGNATURE";
        case ErrorCode::MISSING_SESSION_ID:
            return "ERR_MISSING_SESSION_ID";
        case ErrorCode::MISSING_CHUNK_INDEX:
            return "ERR_MISSING_CHUNK_INDEX";
        case ErrorCode::MISSING_TOTAL_CHUNKS:
            return "ERR_MISSING_TOTAL_CHUNKS";
        case ErrorCode::MISSING_CHUNK_DATA:
            return "ERR_MISSING_CHUNK_DATA";
        case ErrorCode::MISSING_FINAL_TYPE:
            return "ERR_MISSING_FINAL_TYPE";
        case ErrorCode::INVALID_CHUNK_PARAMS:
            return "ERR_INVALID_CHUNK_PARAMS";
        case ErrorCode::TOO_MANY_CHUNKS:
            return "ERR_TOO_MANY_CHUNKS";
        case ErrorCode::TOO_MANY_SESSIONS:
            return "ERR_TOO_MANY_SESSIONS";
        case ErrorCode::CHUNK_COUNT_MISMATCH:
            return "ERR_CHUNK_COUNT_MISMATCH";
        case ErrorCode::FINAL_TYPE_MISMATCH:
            return "ERR_FINAL_TYPE_MISMATCH";
        case ErrorCode::CHUNK_ALREADY_RECEIVED:
            return "ERR_CHUNK_ALREADY_RECEIVED";
        case ErrorCode::SESSION_TOO_LARGE:
            return "ERR_SESSION_TOO_LARGE";
        case ErrorCode::CHUNK_BUDGET_EXCEEDED:
            return "ERR_CHUNK_BUDGET_EXCEEDED";
        case ErrorCode::UNSUPPORTED_FINAL_TYPE:
            return "ERR_UNSUPPORTED_FINAL_TYPE";
        case ErrorCode::SESSION_NOT_FOUND:
            return "ERR_SESSION_NOT_FOUND";
        case ErrorCode::CHUNKS_NOT_CONTIGUOUS:
            return "ERR_CHUNKS_NOT_CONTIGUOUS";
        case ErrorCode::DOCUMENT_CHANGED:
            return "ERR_DOCUMENT_CHANGED";
        case ErrorCode::MISSING_RESPONSE_SESSION_ID:
            return "ERR_MISSING_RESPONSE_SESSION_ID";
        case ErrorCode::MISSING_RESPONSE_CHUNK_INDEX:
            return "ERR_MISSING_RESPONSE_CHUNK_INDEX";
        case ErrorCode::RESPONSE_SESSION_NOT_FOUND:
            return "ERR_RESPONSE_SESSION_NOT_FOUND";
        case ErrorCode::INVALID_RESPONSE_CHUNK_INDEX:
            return "ERR_INVALID_RESPONSE_CHUNK_INDEX";
        case ErrorCode::CURRENT_PATH:
            return "ERR_CURRENT_PATH";
        case ErrorCode::MANIFEST_DOWNLOAD_FAILED:
            return "ERR_MANIFEST_DOWNLOAD_FAILED";
        case ErrorCode::MANIFEST_PARSE_ERROR:
            return "ERR_MANIFEST_PARSE_ERROR";
        case ErrorCode::MANIFEST_SIGNATURE_INVALID:
            return "ERR_MANIFEST_SIGNATURE_INVALID";
        case ErrorCode::DOWNLOAD_FAILED:
            return "ERR_DOWNLOAD_FAILED";
        case ErrorCode::INVALID_FILE:
            return "ERR_INVALID_FILE";
        case ErrorCode::SIGNATURE_INVALID:
            return "ERR_SIGNATURE_INVALID";
        case ErrorCode::REPLACE_FAILED:
            return "ERR_REPLACE_FAILED";
        case ErrorCode::CSP_INIT:
            return "ERR_CSP_INIT";
        case ErrorCode::INVALID_DATA_BASE64:
            return "ERR_INVALID_DATA_BASE64";
        case ErrorCode::INVALID_SIGNATURE_BASE64:
            return "ERR_INVALID_SIGNATURE_BASE64";
        case ErrorCode::INVALID_CERTIFICATE:
            return "ERR_INVALID_CERTIFICATE";
        case ErrorCode::ENUM_CONTAINERS:
            return "ERR_ENUM_CONTAINERS";
        case ErrorCode::INIT_CONTAINER:
            return "ERR_INIT_CONTAINER";
        case ErrorCode::INVALID_PIN:
            return "ERR_INVALID_PIN";
        case ErrorCode::GET_KEY:
            return "ERR_GET_KEY";
        case ErrorCode::GET_CERT:
            return "ERR_GET_CERT";
        case ErrorCode::CREATE_CERT:
            return "ERR_CREATE_CERT";
        case ErrorCode::OPEN_STORE:
            return "ERR_OPEN_STORE";
        case ErrorCode::CERT_NOT_FOUND:
            return "ERR_CERT_NOT_FOUND";
        case ErrorCode::CERT_PRIVATE_KEY:
            return "ERR_CERT_PRIVATE_KEY";
        case ErrorCode::CREATE_HASH:
            return "ERR_CREATE_HASH";
        case ErrorCode::SET_HASH_PARAM:
            return "ERR_SET_HASH_PARAM";
        case ErrorCode::HASH_DATA:
            return "ERR_HASH_DATA";
        case ErrorCode::GET_HASH:
            return "ERR_GET_HASH";
        case ErrorCode::GET_HASH_VALUE:
            return "ERR_GET_HASH_VALUE";
        case ErrorCode::GET_PUBLIC_KEY_INFO:
            return "ERR_GET_PUBLIC_KEY_INFO";
        case ErrorCode::SIGN_HASH:
            return "ERR_SIGN_HASH";
        case ErrorCode::IMPORT_PUBLIC_KEY:
            return "ERR_IMPORT_PUBLIC_KEY";
        case ErrorCode::VERIFY_SIGNATURE:
            return "ERR_VERIFY_SIGNATURE";
        case ErrorCode::MSG_OPEN:
            return "ERR_MSG_OPEN";
        case ErrorCode::MSG_UPDATE:
            return "ERR_MSG_UPDATE";
        case ErrorCode::GET_PARAM:
            return "ERR_GET_PARAM";
        case ErrorCode::ADD_SIGNER:
            return "ERR_ADD_SIGNER";
        case ErrorCode::ADD_CERT:
            return "ERR_ADD_CERT";
        case ErrorCode::GET_CERT_COUNT:
            return "ERR_GET_CERT_COUNT";
        case ErrorCode::NO_CERTIFICATES:
            return "ERR_NO_CERTIFICATES";
        case ErrorCode::CERT_STORE_OPEN:
            return "ERR_CERT_STORE_OPEN";
        case ErrorCode::GET_CERT_PARAM:
            return "ERR_GET_CERT_PARAM";
        case ErrorCode::CREATE_CERT_CONTEXT:
            return "ERR_CREATE_CERT_CONTEXT";
        case ErrorCode::ADD_CERT_TO_STORE:
            return "ERR_ADD_CERT_TO_STORE";
        case ErrorCode::SIGNER_COUNT:
            return "ERR_SIGNER_COUNT";
        case ErrorCode::GET_SIGNER_CERT_ID:
            return "ERR_GET_SIGNER_CERT_ID";
        case ErrorCode::CERT_CHAIN_ENGINE:
            return "ERR_CERT_CHAIN_ENGINE";
    }
    // Every enumerator has its case above, which -Wswitch holds to.
    return {};
}

}  // namespace zolvane
