#!/usr/bin/python3
"""Decodes a CMS SignedData with Python's asn1crypto, a decoder that shares nothing with the host
or devcsp, and describes the CAdES attributes of every signer as JSON on standard output.

usage: cades_attributes.py MESSAGE.der OUTDIR

For signer i, OUTDIR/signer-i.der holds the whole SignerInfo as the message encodes it,
OUTDIR/signer-i.value its signature value and, when it carries a signature-time-stamp, OUTDIR/signer-i.token the token (a DER ContentInfo) for openssl ts. With
the attributes of CAdES-X Long Type 1 it also writes every certificate value
(signer-i-cert-k.der), CRL value (signer-i-crl-k.der), OCSP value wrapped as a whole OCSP
response for openssl ocsp (signer-i-ocsp-k.der), and the CAdES-C time-stamp's token and the
bytes it must cover (signer-i-cadesc.token, signer-i-cadesc.data).
"""
import json
import sys
from pathlib import Path

from asn1crypto import algos, cms, core, ocsp, tsp, x509

SIGNATURE_TIMESTAMP = "1.2.840.113549.1.9.16.2.14"
CERTIFICATE_REFS = "1.2.840.113549.1.9.16.2.21"
REVOCATION_REFS = "1.2.840.113549.1.9.16.2.22"
CERTIFICATE_VALUES = "1.2.840.113549.1.9.16.2.23"
REVOCATION_VALUES = "1.2.840.113549.1.9.16.2.24"
CADES_C_TIMESTAMP = "1.2.840.113549.1.9.16.2.25"


# The structures of ETSI TS 101 733 (explicit tags), with certificates, CRLs and OCSP answers
# kept as raw DER: asn1crypto knows no GOST keys.
class OtherHashAlgAndValue(core.Sequence):
    _fields = [("hash_algorithm", algos.DigestAlgorithm), ("hash_value", core.OctetString)]


class IssuerSerial(core.Sequence):
    _fields = [("issuer", x509.GeneralNames), ("serial_number", core.Integer)]


class OtherCertID(core.Sequence):
    _fields = [("other_cert_hash", OtherHashAlgAndValue),
               ("issuer_serial", IssuerSerial, {"optional": True})]


class CompleteCertificateRefs(core.SequenceOf):
    _child_spec = OtherCertID


class CrlIdentifier(core.Sequence):
    _fields = [("crlissuer", x509.Name), ("crl_issued_time", core.UTCTime),
               ("crl_number", core.Integer, {"optional": True})]


class CrlValidatedID(core.Sequence):
    _fields = [("crl_hash", OtherHashAlgAndValue),
               ("crl_identifier", CrlIdentifier, {"optional": True})]


class CrlValidatedIDs(core.SequenceOf):
    _child_spec = CrlValidatedID


class CRLListID(core.Sequence):
    _fields = [("crls", CrlValidatedIDs)]


class OcspIdentifier(core.Sequence):
    _fields = [("ocsp_responder_id", ocsp.ResponderId), ("produced_at", core.GeneralizedTime)]


class OcspResponsesID(core.Sequence):
    _fields = [("ocsp_identifier", OcspIdentifier),
               ("ocsp_rep_hash", OtherHashAlgAndValue, {"optional": True})]


class OcspResponsesIDs(core.SequenceOf):
    _child_spec = OcspResponsesID


class OcspListID(core.Sequence):
    _fields = [("ocsp_responses", OcspResponsesIDs)]


class CrlOcspRef(core.Sequence):
    _fields = [("crlids", CRLListID, {"explicit": 0, "optional": True}),
               ("ocspids", OcspListID, {"explicit": 1, "optional": True})]


class CompleteRevocationRefs(core.SequenceOf):
    _child_spec = CrlOcspRef


class RawValues(core.SequenceOf):
    _child_spec = core.Any


class RevocationValues(core.Sequence):
    _fields = [("crl_vals", RawValues, {"explicit": 0, "optional": True}),
               ("ocsp_vals", RawValues, {"explicit": 1, "optional": True})]


def tlv(tag, content):
    length = len(content)
    if length < 0x80:
        return bytes([tag, length]) + content
    octets = length.to_bytes((length.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(octets)]) + octets + content


def whole_ocsp_response(basic):
    """OCSPResponse (successful) around a BasicOCSPResponse, built by hand so that the answer's
    GOST certificates are never parsed."""
    basic_type = core.ObjectIdentifier("1.3.6.1.5.5.7.48.1.1").dump()
    response_bytes = tlv(0x30, basic_type + tlv(0x04, basic))
    return tlv(0x30, tlv(0x0A, b"\x00") + tlv(0xA0, response_bytes))


def other_hash(value):
    return {"algorithm": value["hash_algorithm"]["algorithm"].dotted,
            "hash": value["hash_value"].native.hex().upper()}


def describe_long_term(attributes, index, out):
    described = {}
    refs = CompleteCertificateRefs.load(attributes[CERTIFICATE_REFS]["values"][0].dump())
    described["certificate_refs"] = [
        dict(other_hash(ref["other_cert_hash"]),
             serial=format(ref["issuer_serial"]["serial_number"].native, "X"),
             issuer=ref["issuer_serial"]["issuer"][0].chosen.human_friendly)
        for ref in refs]
    values = RawValues.load(attributes[CERTIFICATE_VALUES]["values"][0].dump())
    for k, value in enumerate(values):
        (out / f"signer-{index}-cert-{k}.der").write_bytes(value.dump())
    described["certificate_values"] = len(values)
    described["revocation_refs"] = []
    for ref in CompleteRevocationRefs.load(attributes[REVOCATION_REFS]["values"][0].dump()):
        if not isinstance(ref["crlids"], core.Void):
            for crl in ref["crlids"]["crls"]:
                identifier = crl["crl_identifier"]
                described["revocation_refs"].append(dict(
                    other_hash(crl["crl_hash"]), kind="crl",
                    issuer=identifier["crlissuer"].human_friendly,
                    number=identifier["crl_number"].native))
        if not isinstance(ref["ocspids"], core.Void):
            for answer in ref["ocspids"]["ocsp_responses"]:
                described["revocation_refs"].append(dict(
                    other_hash(answer["ocsp_rep_hash"]), kind="ocsp",
                    responder=answer["ocsp_identifier"]["ocsp_responder_id"].name))
    revocation = RevocationValues.load(attributes[REVOCATION_VALUES]["values"][0].dump())
    crls = [] if isinstance(revocation["crl_vals"], core.Void) else list(revocation["crl_vals"])
    answers = [] if isinstance(revocation["ocsp_vals"], core.Void) else list(revocation["ocsp_vals"])
    for k, crl in enumerate(crls):
        (out / f"signer-{index}-crl-{k}.der").write_bytes(crl.dump())
    for k, answer in enumerate(answers):
        (out / f"signer-{index}-ocsp-{k}.der").write_bytes(whole_ocsp_response(answer.dump()))
        (out / f"signer-{index}-basic-{k}.der").write_bytes(answer.dump())
    described["crl_values"] = len(crls)
    described["ocsp_values"] = len(answers)
    token = cms.ContentInfo.load(attributes[CADES_C_TIMESTAMP]["values"][0].dump())
    (out / f"signer-{index}-cadesc.token").write_bytes(token.dump())
    described["cades_c"] = describe_token(token)
    return described


def describe_token(token):
    signed = token["content"]
    encapsulated = signed["encap_content_info"]
    info = tsp.TSTInfo.load(encapsulated["content"].contents)
    imprint = info["message_imprint"]
    return {
        "content_type": token["content_type"].dotted,
        "econtent_type": encapsulated["content_type"].dotted,
        "imprint_algorithm": imprint["hash_algorithm"]["algorithm"].dotted,
        "imprint": imprint["hashed_message"].native.hex().upper(),
        "gen_time": info["gen_time"].native.strftime("%Y-%m-%dT%H:%M:%S"),
        "policy": info["policy"].dotted,
        "signers": len(signed["signer_infos"]),
    }


def main():
    message = cms.ContentInfo.load(Path(sys.argv[1]).read_bytes())
    out = Path(sys.argv[2])
    signers = []
    for index, signer in enumerate(message["content"]["signer_infos"]):
        (out / f"signer-{index}.der").write_bytes(signer.dump())
        (out / f"signer-{index}.value").write_bytes(signer["signature"].native)
        described = {
            "digest_algorithm": signer["digest_algorithm"]["algorithm"].dotted,
            "signed": [a["type"].dotted for a in signer["signed_attrs"]],
            # The DER of each signed attribute's values, in upper-case hex.
            "signed_values": {a["type"].dotted: a["values"].contents.hex().upper()
                              for a in signer["signed_attrs"]},
            "unsigned": [],
        }
        # Only what is looked at is parsed: asn1crypto knows no GOST public keys.
        attributes = {}
        if not isinstance(signer["unsigned_attrs"], core.Void):
            for attribute in signer["unsigned_attrs"]:
                attributes[attribute["type"].dotted] = attribute
                described["unsigned"].append(attribute["type"].dotted)
                if attribute["type"].dotted == SIGNATURE_TIMESTAMP:
                    described["timestamp_values"] = len(attribute["values"])
                    token = attribute["values"][0]
                    (out / f"signer-{index}.token").write_bytes(token.dump())
                    described["timestamp"] = describe_token(token)
        if CADES_C_TIMESTAMP in attributes:
            described.update(describe_long_term(attributes, index, out))
            covered = signer["signature"].native
            for oid in (SIGNATURE_TIMESTAMP, CERTIFICATE_REFS, REVOCATION_REFS):
                covered += attributes[oid].dump()
            (out / f"signer-{index}-cadesc.data").write_bytes(covered)
        signers.append(described)
    json.dump({"signers": signers}, sys.stdout)


if __name__ == "__main__":
    main()
