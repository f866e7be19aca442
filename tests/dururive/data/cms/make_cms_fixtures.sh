#!/usr/bin/env bash
# Makes the CMS enveloped-data fixtures of the envelope layout tests with the stock openssl CLI
# (3.0), and checks each one with the CLI before keeping it. The generated files are committed;
# rerun only to replace them (every key and random value changes):
#   tests/dururive/data/cms/make_cms_fixtures.sh
#
# Files:
#   enc.pem/enc.key, both.pem/both.key   RSA recipients (keyEncipherment, subject key identifier)
#   plain.bin, big.bin                   the plain texts (18 bytes, 9000 random bytes)
#   env_des3.der, env_rc4.der            one recipient by key identifier, content inline (DER)
#   env_des3_stream.ber, env_rc4_stream.ber
#                                        the same for big.bin written as a stream: the content is
#                                        a constructed [0] of OCTET STRING chunks
#   content_des3_stream.bin, content_rc4_stream.bin
#                                        the chunks' values joined, taken from asn1parse and
#                                        checked to decrypt to big.bin
#   env_des3_issuerserial.der            recipient by issuer and serial number
#   env_des3_2recips.der                 two recipients
#   sm2.pem/sm2.key, env_sm2.der         the SM2/SM4 layout assembled with asn1parse -genconf:
#                                        SM2Cipher key from pkeyutl, SM4-CBC content from enc
set -euo pipefail
cd "$(dirname "$0")"
LEG=(-provider legacy -provider default)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rsa_cert() { # name
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -subj "/C=CN/O=Test Org/CN=$1" \
    -days 36500 -addext "keyUsage=critical,keyEncipherment" \
    -addext "subjectKeyIdentifier=hash" -out "$1.pem" 2>/dev/null
}
rsa_cert enc
rsa_cert both

printf 'hello RSA envelope' > plain.bin
head -c 9000 /dev/urandom > big.bin

openssl cms -encrypt -binary -keyid -des3 -in plain.bin -outform DER -out env_des3.der enc.pem
openssl cms -encrypt "${LEG[@]}" -binary -keyid -rc4 -in plain.bin -outform DER -out env_rc4.der enc.pem
openssl cms -encrypt -binary -stream -keyid -des3 -in big.bin -outform DER -out env_des3_stream.ber enc.pem
openssl cms -encrypt "${LEG[@]}" -binary -stream -keyid -rc4 -in big.bin -outform DER \
  -out env_rc4_stream.ber enc.pem
openssl cms -encrypt -binary -des3 -in plain.bin -outform DER -out env_des3_issuerserial.der enc.pem
openssl cms -encrypt -binary -keyid -des3 -in plain.bin -outform DER -out env_des3_2recips.der \
  enc.pem both.pem

# The CLI reads every envelope it wrote.
for f in env_des3.der env_rc4.der env_des3_stream.ber env_rc4_stream.ber env_des3_issuerserial.der \
         env_des3_2recips.der; do
  openssl cms -decrypt "${LEG[@]}" -inform DER -in "$f" -recip enc.pem -inkey enc.key -out "$work/out"
  case $f in *stream*) want=big.bin ;; *) want=plain.bin ;; esac
  cmp "$work/out" "$want"
done

# hexdump of the OCTET STRING whose header line matches pattern (first match)
octets() { # file pattern
  openssl asn1parse -inform DER -in "$1" | awk -v p="$2" '!done && $0 ~ p && /OCTET STRING/ {
    sub(/.*\[HEX DUMP\]:/, ""); print; done = 1 }'
}
# The chunks of a streamed envelope: the OCTET STRINGs of the last "cont [ 0 ]" up to its EOC.
join_chunks() { # file
  openssl asn1parse -inform DER -in "$1" | awk '
    /cont \[ 0 \]/ { hex = ""; on = 1; next }
    on && /OCTET STRING/ { sub(/.*\[HEX DUMP\]:/, ""); hex = hex $0; next }
    on && /EOC/ { on = 0 }
    END { printf "%s", hex }' | xxd -r -p
}
for c in des3 rc4; do
  f=env_${c}_stream.ber
  join_chunks "$f" > "content_${c}_stream.bin"
  octets "$f" "l= *256 prim" | xxd -r -p > "$work/ek.bin"
  cek=$(openssl pkeyutl -decrypt -inkey enc.key -in "$work/ek.bin" | xxd -p | tr -d '\n')
  if [ "$c" = des3 ]; then
    iv=$(octets "$f" "l= *8 prim")
    openssl enc -d -des-ede3-cbc -K "$cek" -iv "$iv" -in "content_${c}_stream.bin" -out "$work/out"
  else
    openssl enc -d "${LEG[@]}" -rc4 -K "$cek" -in "content_${c}_stream.bin" -out "$work/out"
  fi
  cmp "$work/out" big.bin
done

# SM2 family: no stock tool writes it, so the layout is assembled from CLI pieces.
openssl req -x509 -newkey SM2 -nodes -keyout sm2.key -subj "/C=CN/O=Test Org/CN=sm2" -sm3 \
  -sigopt distid:1234567812345678 -days 36500 -addext "keyUsage=critical,keyEncipherment" \
  -addext "subjectKeyIdentifier=hash" -out sm2.pem 2>/dev/null
ski=$(openssl x509 -in sm2.pem -noout -ext subjectKeyIdentifier | tail -1 | tr -d ' :\n')
head -c 16 /dev/urandom > "$work/key.bin"
head -c 16 /dev/urandom > "$work/iv.bin"
key=$(xxd -p "$work/key.bin" | tr -d '\n')
iv=$(xxd -p "$work/iv.bin" | tr -d '\n')
openssl pkeyutl -encrypt -certin -inkey sm2.pem -in "$work/key.bin" -out "$work/ek.der"
openssl enc -sm4-cbc -K "$key" -iv "$iv" -in plain.bin -out "$work/ct.bin"
cat > "$work/sm2.cnf" <<EOF
asn1=SEQUENCE:ci
[ci]
type=OID:1.2.156.10197.6.1.4.2.3
content=EXPLICIT:0,SEQUENCE:env
[env]
version=INTEGER:2
ris=SET:ris
eci=SEQUENCE:eci
[ris]
ri=SEQUENCE:ri
[ri]
version=INTEGER:2
rid=IMPLICIT:0,FORMAT:HEX,OCTETSTRING:$ski
kea=SEQUENCE:kea
ek=FORMAT:HEX,OCTETSTRING:$(xxd -p "$work/ek.der" | tr -d '\n')
[kea]
oid=OID:1.2.156.10197.1.301.3
param=NULL
[eci]
type=OID:1.2.156.10197.6.1.4.2.1
cea=SEQUENCE:cea
ct=IMPLICIT:0,FORMAT:HEX,OCTETSTRING:$(xxd -p "$work/ct.bin" | tr -d '\n')
[cea]
oid=OID:1.2.156.10197.1.104
iv=FORMAT:HEX,OCTETSTRING:$iv
EOF
openssl asn1parse -genconf "$work/sm2.cnf" -out env_sm2.der -noout
# Its pieces open with the CLI.
openssl pkeyutl -decrypt -inkey sm2.key -in "$work/ek.der" | cmp - "$work/key.bin"
openssl enc -d -sm4-cbc -K "$key" -iv "$iv" -in "$work/ct.bin" | cmp - plain.bin
echo "cms fixtures: ok"
