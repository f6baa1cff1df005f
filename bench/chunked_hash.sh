#!/usr/bin/env bash
# Peak resident memory and time of the host hashing a 1 GiB document sent in "chunk" messages,
# next to the largest document a single "hash" message can carry (just under 48 MiB: its
# Base64 fills the 64 MiB frame). zolvane-call sends each document; the host runs under GNU
# time, so its figures are its own, not the client's. Every hash is checked against openssl.
#   bench/chunked_hash.sh BUILD_DIR
# BUILD_DIR holds zolvane-host, tools/zolvane-call and devcsp's provider libraries. The
# documents (about 1.1 GiB) are written to a private directory under TMPDIR and removed after.
set -euo pipefail

build=$(cd "${1:?usage: bench/chunked_hash.sh BUILD_DIR}" && pwd)
host=$build/zolvane-host
call=$build/tools/zolvane-call
for program in "$host" "$call" /usr/bin/time; do
  [ -x "$program" ] || { echo "chunked_hash.sh: $program is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zolvane-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp" "$work/home" "$work/devcsp"
# The host's session files and devcsp's state stay inside the work directory.
export TMPDIR=$work/tmp HOME=$work/home DEVCSP_HOME=$work/devcsp

# zolvane-call starts its host without arguments; this wrapper puts GNU time around it.
cat >"$work/timed-host" <<EOF
#!/bin/sh
exec /usr/bin/time -f '%e %U %S %M' -o "$work/host-time" "$host"
EOF
chmod +x "$work/timed-host"

frame=67108864
# {"data":"…","type":"hash"} around the Base64 text.
single=$(( (frame - 25) / 4 * 3 ))
gib=1073741824

mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

# One row: label, document size, extra zolvane-call options.
measure() {
  local label=$1 size=$2
  shift 2
  head -c "$size" /dev/urandom >"$work/document.bin"
  local expected
  expected=$(openssl dgst -engine gost -md_gost12_256 -r "$work/document.bin" 2>/dev/null | cut -d' ' -f1)
  local start end reply
  start=$(date +%s.%N)
  reply=$("$call" --host "$work/timed-host" --data-file "$work/document.bin" "$@" '{"type":"hash"}')
  end=$(date +%s.%N)
  local got=${reply#*\"data\":\"}
  got=${got%%\"*}
  if [ "${got,,}" != "${expected,,}" ]; then
    echo "chunked_hash.sh: wrong hash for $label: $reply (openssl: $expected)" >&2
    exit 1
  fi
  read -r wall user sys peak_kib <"$work/host-time"
  printf '%-24s %9s %14s %6s %12s %11s %8s\n' "$label" "$(mib "$size")" \
    "$(mib $(( peak_kib * 1024 )))" "$(awk -v p="$peak_kib" -v s="$size" 'BEGIN { printf "%.2f", p * 1024 / s }')" \
    "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')" \
    "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')"
  rm -f "$work/document.bin"
}

printf '%-24s %9s %14s %6s %12s %11s %8s\n' "request" "doc MiB" "host peak MiB" "x doc" \
  "host wall s" "host CPU s" "total s"
measure "hash, one message" "$single"
measure "hash, chunks of 64 MiB" "$gib"
