// Declarations of zolvane's page API (zolvane.js beside this file). docs/page-api.md describes
// each function, its inputs, results and error codes.

/** The version of this page API. */
export declare const version: string;

/** Codes a page can meet, by name. A host code not listed reaches the page as the host gives it. */
export declare const codes: Readonly<{
  ERR_EXTENSION_NOT_FOUND: 'ERR_EXTENSION_NOT_FOUND';
  ERR_ABORTED: 'ERR_ABORTED';
  ERR_READ_FAILED: 'ERR_READ_FAILED';
  ERR_RESULT_TOO_LARGE: 'ERR_RESULT_TOO_LARGE';
  ERR_BAD_REPLY: 'ERR_BAD_REPLY';
  ERR_USER_DENIED: 'ERR_USER_DENIED';
  ERR_PROMPT_PENDING: 'ERR_PROMPT_PENDING';
  ERR_CONTAINER_NOT_LISTED: 'ERR_CONTAINER_NOT_LISTED';
  ERR_ORIGIN_NOT_ALLOWED: 'ERR_ORIGIN_NOT_ALLOWED';
  ERR_BAD_REQUEST: 'ERR_BAD_REQUEST';
  ERR_TOO_MANY_REQUESTS: 'ERR_TOO_MANY_REQUESTS';
  ERR_TOO_MANY_DOCUMENTS: 'ERR_TOO_MANY_DOCUMENTS';
  ERR_TOO_MUCH_DATA: 'ERR_TOO_MUCH_DATA';
  ERR_EXTENSION_BUSY: 'ERR_EXTENSION_BUSY';
  ERR_REQUEST_TIMEOUT: 'ERR_REQUEST_TIMEOUT';
  ERR_REQUEST_ID_IN_USE: 'ERR_REQUEST_ID_IN_USE';
  ERR_HOST_NOT_FOUND: 'ERR_HOST_NOT_FOUND';
  ERR_HOST_DISCONNECTED: 'ERR_HOST_DISCONNECTED';
  ERR_NO_TIMESTAMP_SERVICE: 'ERR_NO_TIMESTAMP_SERVICE';
  ERR_DOCUMENT_EXPIRED: 'ERR_DOCUMENT_EXPIRED';
  ERR_INVALID_PIN: 'ERR_INVALID_PIN';
  ERR_INIT_CONTAINER: 'ERR_INIT_CONTAINER';
  ERR_CERT_NOT_FOUND: 'ERR_CERT_NOT_FOUND';
  ERR_CHUNK_BUDGET_EXCEEDED: 'ERR_CHUNK_BUDGET_EXCEEDED';
  ERR_VERIFY_SIGNATURE: 'ERR_VERIFY_SIGNATURE';
  ERR_UNSUPPORTED_CADES_TYPE: 'ERR_UNSUPPORTED_CADES_TYPE';
  ERR_SERVICE_UNREACHABLE: 'ERR_SERVICE_UNREACHABLE';
  ERR_SERVICE_TIMEOUT: 'ERR_SERVICE_TIMEOUT';
  ERR_SERVICE_BAD_RESPONSE: 'ERR_SERVICE_BAD_RESPONSE';
  ERR_SIGNER_REVOKED: 'ERR_SIGNER_REVOKED';
  ERR_REVOCATION_UNAVAILABLE: 'ERR_REVOCATION_UNAVAILABLE';
}>;

/** One of `codes`. */
export type ErrorCode = (typeof codes)[keyof typeof codes];

/** Every rejection. `name` is 'AbortError' (and `code` ERR_ABORTED) when the call's signal aborted it. */
export declare class ZolvaneError extends Error {
  constructor(code: string, message?: string, options?: { cause?: unknown });
  /** One of `codes`, or another code of the host's. */
  readonly code: ErrorCode | (string & {});
  /** signMany's rejection once signing began (an abort, a wrong PIN): one entry per document. */
  readonly results?: SignManyResult[];
}

/** Bytes, a Blob or File (read in parts), UTF-8 text, or Base64 text said to be Base64. */
export type DocumentInput = ArrayBuffer | ArrayBufferView | Blob | { text: string; base64?: never } | { base64: string; text?: never };
/** A signature, a signed message or a certificate: as a document, or Base64 text as this API returns it. */
export type BinaryInput = DocumentInput | string;

/** A GOST hash in hex: 64 digits (256 bits) or 128 (512 bits). */
export type HashHex = string;
/** Base64 text. */
export type Base64 = string;

export interface Progress {
  /** Bytes of the document's Base64 text sent to the host so far. */
  sent: number;
  /** Bytes of the document's Base64 text in all. */
  total: number;
  /** Bytes of a reply that comes in chunks received so far. */
  received: number;
}

/** Progress of one document of signMany: `document` is its index. */
export interface DocumentProgress extends Progress {
  document: number;
}

export interface CallOptions {
  /** Aborting rejects the call with an AbortError, closes its prompt and stops sending. */
  signal?: AbortSignal;
}

export interface DocumentOptions extends CallOptions {
  onProgress?: (progress: Progress) => void;
}

export interface SignerOptions extends CallOptions {
  /** The key's name exactly as containers() gives it. */
  container: string;
  /** Without one, the person types the PIN in the prompt (when the key has one). */
  pin?: string;
}

/**
 * The CAdES form of a signature: 'BES' (who signed, with which certificate), 'T' (BES with a
 * time-stamp from a time-stamping service), 'XLT1' (CAdES-X Long Type 1: T with the certificates
 * of the signer's chain and revocation answers of the signing time).
 */
export type SignatureFormat = 'BES' | 'T' | 'XLT1';

export interface FormatOptions {
  /** Default 'BES'. */
  format?: SignatureFormat;
  /**
   * The time-stamping service's http: or https: URL, for 'T' and 'XLT1' only. Without it the
   * administrator's service is used (ERR_NO_TIMESTAMP_SERVICE when none is set).
   */
  tsp?: string;
}

export interface SignOptions extends SignerOptions, DocumentOptions, FormatOptions {
  /** The signature carries the document (as attachedSign). */
  attached?: boolean;
}

/** A document of signMany with the name the prompt shows for it (a File is named by its own name). */
export interface NamedDocument {
  document: DocumentInput;
  name?: string;
}

export interface SignManyOptions extends SignerOptions, FormatOptions {
  /** Each signature carries its document (as attachedSign). */
  attached?: boolean;
  onProgress?: (progress: DocumentProgress) => void;
}

/** The fate of one document of signMany. */
export type SignManyResult =
  | { signature: Base64; error?: undefined }
  | { signature?: undefined; error: { code: ErrorCode | (string & {}); message: string } };

export interface CosignOptions extends SignerOptions, DocumentOptions, FormatOptions {
  /** A detached signature of the document to add a signer to; without it the document is an attached message. */
  signature?: BinaryInput;
}

export interface Availability {
  extension: boolean;
  host: boolean;
  /** The extension's version, when the extension answers. */
  extensionVersion?: string;
  /** Why `host` (or `extension`) is false. */
  error?: ErrorCode | (string & {});
}

export interface HostInfo {
  host_version: string;
  prov_version: number;
  [member: string]: unknown;
}

export interface CertificateDescription {
  /** DER certificate, Base64. */
  certificate?: Base64;
  subject?: string;
  issuer?: string;
  /** ISO 8601 time. */
  validFrom?: string;
  validTo?: string;
}

export interface Key extends CertificateDescription {
  name: string;
}

export interface Signer extends CertificateDescription {
  index: number;
  valid: boolean;
  /** Why the signer does not verify. */
  error?: string;
  message?: string;
  /** When the signature says it was made (verifyHash). */
  time?: string;
  /** The form of a long-term signer; absent for CAdES-BES and plain CMS. */
  form?: Exclude<SignatureFormat, 'BES'>;
  /** The time-stamp's time, UTC ('2027-01-02T20:32:24'), for 'T' and 'XLT1'. */
  timestamp_time?: string;
  /** The subject of the certificate that signed the time-stamp. */
  tsa?: string;
  /** Whether the time-stamp checks out ('T' and 'XLT1'). */
  timestamp_valid?: boolean;
  /** Whether the embedded certificates and revocation answers check out ('XLT1'). */
  revocation_valid?: boolean;
}

export interface RawSignature {
  hash: Base64;
  sign: Base64;
}

export interface RawVerification {
  valid: boolean;
  error?: string;
  message?: string;
}

export interface CertificateVerification {
  valid: boolean;
  /** e.g. ['IS_REVOKED']; empty when valid. */
  problems: string[];
}

export declare function available(options?: CallOptions): Promise<Availability>;
export declare function info(options?: CallOptions): Promise<HostInfo>;
export declare function containers(options?: CallOptions): Promise<Key[]>;

export declare function sign(document: DocumentInput, options: SignOptions): Promise<Base64>;
/** Signs every document after one prompt (one PIN), in order: one entry per document. */
export declare function signMany(documents: readonly (DocumentInput | NamedDocument)[], options: SignManyOptions): Promise<SignManyResult[]>;
export declare function attachedSign(document: DocumentInput, options: SignerOptions & DocumentOptions & FormatOptions): Promise<Base64>;
/** Adds a signer to the detached `signature` of `document`. */
export declare function cosign(document: DocumentInput, options: CosignOptions & { signature: BinaryInput }): Promise<Base64>;
/** Adds a signer to an attached message (a signature carrying its document). */
export declare function cosign(
  message: BinaryInput, options: SignerOptions & DocumentOptions & FormatOptions & { signature?: undefined },
): Promise<Base64>;
export declare function rawSign(document: DocumentInput, options: SignerOptions & DocumentOptions): Promise<RawSignature>;
export declare function signHash(hashHex: HashHex, options: SignerOptions & FormatOptions): Promise<Base64>;
export declare function hash(document: DocumentInput, options?: DocumentOptions): Promise<HashHex>;

export declare function verify(document: DocumentInput, signature: BinaryInput, options?: DocumentOptions): Promise<Signer[]>;
export declare function verifyAttached(message: BinaryInput, options?: DocumentOptions): Promise<Signer[]>;
export declare function verifyHash(hashHex: HashHex, signature: BinaryInput, options?: CallOptions): Promise<Signer[]>;
export declare function verifyRaw(
  document: DocumentInput, signature: BinaryInput, certificate: BinaryInput, options?: CallOptions,
): Promise<RawVerification>;
export declare function verifyCertificate(certificate: BinaryInput, options?: CallOptions): Promise<CertificateVerification>;

/** Bytes of a Base64 text, e.g. to save a signature as a file. */
export declare function base64ToBytes(text: Base64): Uint8Array;
