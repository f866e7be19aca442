#!/usr/bin/env bash
# Makes the seeds of sm2_private_key_fuzz and sm2_pkey_decrypt_fuzz with the stock openssl CLI:
# SM2_PRIVATEKEY structures (curve 920 with and without public point, curve 921, d with its top
# bit set) and SM2Cipher texts for the decrypt target's test key.
# Rerun from anywhere:  fuzz/corpus/make_sm2_seeds.sh   (then commit the files it rewrites)
set -euo pipefail
corpus=$(cd "$(dirname "$0")" && pwd)
keys=$corpus/sm2_private_key_fuzz
ciphers=$corpus/sm2_pkey_decrypt_fuzz
mkdir -p "$keys" "$ciphers"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

d=3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8
pub=0409F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13

genconf() {  # genconf <out> <lines of the [k] section...>
  local out=$1; shift
  { echo 'asn1=SEQUENCE:k'; echo '[k]'; printf '%s\n' "$@"; } > k.cnf
  openssl asn1parse -genconf k.cnf -out "$out" >/dev/null
}

genconf "$keys/curve920" v=INTEGER:1 "d=INTEGER:0x$d" p=EXPLICIT:0,OID:1.2.156.10197.1.301 \
  "pub=EXPLICIT:1,FORMAT:HEX,BITSTRING:$pub"
genconf "$keys/curve920_no_public_key" v=INTEGER:1 "d=INTEGER:0x$d" \
  p=EXPLICIT:0,OID:1.2.156.10197.1.301
genconf "$keys/curve921_no_public_key" v=INTEGER:1 "d=INTEGER:0x$d" \
  p=EXPLICIT:0,OID:1.2.156.10197.1.888
genconf "$keys/top_bit_no_parameters" v=INTEGER:1 \
  d=INTEGER:0xD0E1F2A3B4C5D6E7F8091A2B3C4D5E6F708192A3B4C5D6E7F8091A2B3C4D5E6F
genconf "$keys/negative" v=INTEGER:1 d=INTEGER:-7 p=EXPLICIT:0,OID:1.2.156.10197.1.301

# The decrypt target's key as a PEM for pkeyutl.
genconf ec.der v=INTEGER:1 "d=FORMAT:HEX,OCTETSTRING:$d" p=EXPLICIT:0,OID:1.2.156.10197.1.301 \
  "pub=EXPLICIT:1,FORMAT:HEX,BITSTRING:$pub"
openssl pkey -inform DER -in ec.der -pubout -out pub.pem
for n in 1 16 100; do
  head -c "$n" /dev/zero | tr '\0' 'm' > m
  openssl pkeyutl -encrypt -pubin -inkey pub.pem -in m -out "$ciphers/sm2cipher_$n"
done
# 1-byte coordinates with a 1000-byte C2: 97 + 1000 bytes of raw cipher text from 1048 of DER.
c2=$(head -c 1000 /dev/zero | od -An -v -tx1 | tr -d ' \n')
hash=$(head -c 32 /dev/zero | od -An -v -tx1 | tr -d ' \n')
genconf "$ciphers/one_byte_coordinates" x=INTEGER:1 y=INTEGER:1 "h=FORMAT:HEX,OCTETSTRING:$hash" \
  "c=FORMAT:HEX,OCTETSTRING:$c2"
echo "seeds written to $keys and $ciphers"
