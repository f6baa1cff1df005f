#!/usr/bin/python3
"""Decodes a CMS SignedData with Python's asn1crypto, a decoder that shares nothing with the host
or devcsp, and describes the CAdES attributes of every signer as JSON on standard output.

usage: cades_attributes.py MESSAGE.der OUTDIR

For signer i, OUTDIR/signer-i.value holds its signature value and, when it carries a
signature-time-stamp, OUTDIR/signer-i.token the token (a DER ContentInfo) for openssl ts.
"""
import json
import sys
from pathlib import Path

from asn1crypto import cms, core, tsp

SIGNATURE_TIMESTAMP = "1.2.840.113549.1.9.16.2.14"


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
        (out / f"signer-{index}.value").write_bytes(signer["signature"].native)
        described = {
            "digest_algorithm": signer["digest_algorithm"]["algorithm"].dotted,
            "signed": [a["type"].dotted for a in signer["signed_attrs"]],
            "unsigned": [],
        }
        # Only what is looked at is parsed: asn1crypto knows no GOST public keys.
        if not isinstance(signer["unsigned_attrs"], core.Void):
            for attribute in signer["unsigned_attrs"]:
                described["unsigned"].append(attribute["type"].dotted)
                if attribute["type"].dotted == SIGNATURE_TIMESTAMP:
                    described["timestamp_values"] = len(attribute["values"])
                    token = attribute["values"][0]
                    (out / f"signer-{index}.token").write_bytes(token.dump())
                    described["timestamp"] = describe_token(token)
        signers.append(described)
    json.dump({"signers": signers}, sys.stdout)


if __name__ == "__main__":
    main()
