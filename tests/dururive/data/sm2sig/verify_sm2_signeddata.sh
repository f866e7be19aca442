#!/usr/bin/env bash
# Checks an SM2 SignedData signed over SM3(Z || content) with the openssl tool alone:
#   verify_sm2_signeddata.sh P7.der SIGNER-CERT.pem [CONTENT-FILE]
# asn1parse finds the enclosed content (a detached message needs CONTENT-FILE) and the
# signature: the SM2Q1 DER in the SignerInfo's last OCTET STRING, or r and s as its last two
# INTEGERs (written bare or in a SEQUENCE). pkeyutl then verifies with the identity
# 1234567812345678. Exit status 0 when the signature verifies; a non-minimal INTEGER anywhere
# fails ("BAD INTEGER" in asn1parse's listing).
set -euo pipefail
p7=$1
cert=$2
content=${3-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl asn1parse -inform DER -in "$p7" > "$work/p.txt"
if grep -q 'BAD INTEGER' "$work/p.txt"; then echo "non-minimal INTEGER" >&2; exit 1; fi

offset() { echo "$1" | sed 's/^ *\([0-9]*\):.*/\1/'; }
header() { echo "$1" | sed 's/.*hl= *\([0-9]*\).*/\1/'; }
length() { echo "$1" | sed 's/.* l= *\([0-9]*\).*/\1/'; }
# value LINE OUT: the value bytes of the TLV that the listing line describes.
value() { tail -c +$(( $(offset "$1") + $(header "$1") + 1 )) "$p7" | head -c "$(length "$1")" > "$2"; }

if [ -z "$content" ]; then
  # The content [0] of the contentInfo is the only context tag at depth 4.
  line=$(grep -A1 'd=4 .*cont \[ 0 \]' "$work/p.txt" | sed -n 2p)
  if ! echo "$line" | grep -q 'prim: OCTET STRING'; then echo "no enclosed content" >&2; exit 1; fi
  content=$work/content.bin
  value "$line" "$content"
fi

last=$(tail -n 1 "$work/p.txt")
if echo "$last" | grep -q 'prim: OCTET STRING'; then
  value "$last" "$work/sig.der"
else
  R=$(grep 'prim: INTEGER' "$work/p.txt" | tail -n 2 | head -n 1 | sed 's/.*://')
  S=$(grep 'prim: INTEGER' "$work/p.txt" | tail -n 1 | sed 's/.*://')
  printf 'asn1=SEQUENCE:s\n[s]\nr=INTEGER:0x%s\ns=INTEGER:0x%s\n' "$R" "$S" > "$work/s.cnf"
  openssl asn1parse -genconf "$work/s.cnf" -out "$work/sig.der" -noout
fi
openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt distid:1234567812345678 -certin \
  -inkey "$cert" -in "$content" -sigfile "$work/sig.der"
