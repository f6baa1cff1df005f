#!/usr/bin/env bash
# The end-to-end chunked transfers of the test suite at the sizes it leaves out, each result
# checked by openssl, with the host's peak resident memory and time: a 200,000,001-byte
# document hashed through "chunk" messages, and a 100 MB document sent with "attached-sign",
# whose message (about 133 MB of Base64) comes back in some 190 "get-chunk" replies.
# zolvane-call sends each request; the host runs under GNU time, so its figures are its own.
#   bench/large_chunked_documents.sh BUILD_DIR
# BUILD_DIR holds zolvane-host, tools/zolvane-call, devcsp/devcsp and devcsp's provider
# libraries. The documents and results (about 450 MB) are written to a private directory
# under TMPDIR and removed after.
set -euo pipefail

build=$(cd "${1:?usage: bench/large_chunked_documents.sh BUILD_DIR}" && pwd)
host=$build/zolvane-host
call=$build/tools/zolvane-call
devcsp=$build/devcsp/devcsp
for program in "$host" "$call" "$devcsp" /usr/bin/time; do
  [ -x "$program" ] || { echo "large_chunked_documents.sh: $program is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zolvane-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp" "$work/home" "$work/devcsp"
# The host's session files and devcsp's state stay inside the work directory.
export TMPDIR=$work/tmp HOME=$work/home DEVCSP_HOME=$work/devcsp
"$devcsp" --home "$DEVCSP_HOME" container create signer --pin 1234 >/dev/null

# zolvane-call starts its host without arguments; this wrapper puts GNU time around it.
printf '#!/bin/sh\nexec /usr/bin/time -f "%%e %%U %%S %%M" -o "%s" "%s"\n' \
  "$work/host-time" "$host" >"$work/timed-host"
chmod +x "$work/timed-host"

mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

# The hash the host gave must be openssl's.
check_hash() {
  local expected got
  expected=$(openssl dgst -engine gost -md_gost12_256 -r "$work/document.bin" 2>/dev/null |
    cut -d' ' -f1)
  got=$(cat "$work/result")
  [ "${got,,}" = "${expected,,}" ] && return
  echo "large_chunked_documents.sh: wrong hash $got (openssl: $expected)" >&2
  exit 1
}

# The attached message the host gave must verify and carry the document.
check_signature() {
  if ! openssl cms -verify -engine gost -binary -noverify -inform DER -in "$work/result" \
      -out "$work/verified.bin" 2>"$work/openssl.txt" ||
      ! cmp -s "$work/verified.bin" "$work/document.bin"; then
    echo "large_chunked_documents.sh: the attached signature does not verify" >&2
    cat "$work/openssl.txt" >&2
    exit 1
  fi
}

# One row: label, document size, the request, how its "data" is saved, and its check.
measure() {
  local label=$1 size=$2 request=$3 save=$4 check=$5
  head -c "$size" /dev/urandom >"$work/document.bin"
  local start end
  start=$(date +%s.%N)
  "$call" --host "$work/timed-host" --data-file "$work/document.bin" "$save" "$work/result" \
    "$request" >"$work/reply.json" 2>"$work/call-stderr.txt" || {
    echo "large_chunked_documents.sh: $label failed: $(cat "$work/reply.json")" >&2
    cat "$work/call-stderr.txt" >&2
    exit 1
  }
  end=$(date +%s.%N)
  "$check"
  read -r wall user sys peak_kib <"$work/host-time"
  printf '%-26s %9s %14s %6s %12s %11s %8s\n' "$label" "$(mib "$size")" \
    "$(mib $(( peak_kib * 1024 )))" \
    "$(awk -v p="$peak_kib" -v s="$size" 'BEGIN { printf "%.2f", p * 1024 / s }')" \
    "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')" \
    "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')"
  rm -f "$work/document.bin" "$work/result" "$work/verified.bin"
}

printf '%-26s %9s %14s %6s %12s %11s %8s\n' "request" "doc MiB" "host peak MiB" "x doc" \
  "host wall s" "host CPU s" "total s"
measure "hash, in chunks" 200000001 '{"type":"hash"}' --save-text check_hash
measure "attached-sign, in chunks" 100000000 \
  '{"type":"attached-sign","container":"signer","pin":"1234"}' --save-data check_signature
