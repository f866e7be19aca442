#!/usr/bin/env bash
# Makes the SM2Cipher fixtures of the SM2 cipher tests with the stock openssl CLI (3.0): SM2
# cipher texts that `openssl pkeyutl -encrypt` writes in its own DER form, where each
# coordinate is a minimal INTEGER. The generated files are committed; rerun only to replace
# them (the key and every cipher text change):
#   tests/dururive/data/sm2cipher/make_sm2cipher_fixtures.sh
#
# Files:
#   plain.bin        the plain text (16 bytes)
#   key.hex          the private key d as 64 hexadecimal digits
#   wide.der         a cipher text of plain.bin whose X or Y INTEGER is 33 bytes (00 before a
#                    set top bit)
#   short.der        a cipher text of plain.bin whose X or Y INTEGER is shorter than 32 bytes
#                    (the coordinate begins with a zero byte): drawn until one comes out
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'sixteen byte msg' > plain.bin
openssl genpkey -algorithm SM2 -out "$work/key.pem" 2>/dev/null
openssl pkey -in "$work/key.pem" -text -noout |
  sed -n '/^priv:/,/^pub:/p' | grep -v '^p' | tr -d ' :\n' > "$work/d.hex"
# The text form drops leading zero bytes: pad to 32 bytes.
printf '%064s' "$(cat "$work/d.hex")" | tr ' ' 0 > key.hex
openssl pkey -in "$work/key.pem" -pubout -out "$work/pub.pem"

# The content lengths of the two INTEGERs, e.g. "32 33".
integer_lengths() {
  openssl asn1parse -inform DER -in "$1" | grep 'prim: INTEGER' | sed 's/.* l= *\([0-9]*\) .*/\1/' |
    tr '\n' ' '
}

have_wide=0
have_short=0
for ((i = 0; i < 20000 && (have_wide == 0 || have_short == 0); ++i)); do
  openssl pkeyutl -encrypt -pubin -inkey "$work/pub.pem" -in plain.bin -out "$work/c.der"
  read -r lx ly <<<"$(integer_lengths "$work/c.der")"
  if ((have_wide == 0 && (lx == 33 || ly == 33) && lx >= 32 && ly >= 32)); then
    cp "$work/c.der" wide.der
    have_wide=1
  fi
  if ((have_short == 0 && (lx < 32 || ly < 32))); then
    cp "$work/c.der" short.der
    have_short=1
  fi
done
((have_wide && have_short)) || { echo "no fitting cipher texts drawn" >&2; exit 1; }

# Both open with the CLI again.
for f in wide short; do
  openssl pkeyutl -decrypt -inkey "$work/key.pem" -in $f.der -out "$work/$f.out"
  cmp -s "$work/$f.out" plain.bin
  echo "$f.der: INTEGER lengths $(integer_lengths $f.der)"
done
