#!/usr/bin/env bash
# Makes the fixtures of the SM2 key container and certificate getter tests with the stock
# openssl 3 command line tool. Rerun from anywhere with
#   tests/dururive/data/container/make_fixtures.sh
# and commit the files it writes into this folder. Every key is new on each run, so every
# file changes; the tests read the expected values from the files, not from the test code.
# Certificates are valid for 100 years from the day they are made.
#
# Files:
#   ca.*                  SM2 CA (self-signed, SM3, identity 1234567812345678)
#   sign.*                SM2 end entity: digitalSignature, SKID by hash, serial 0x80AB
#   zerox.*               SM2 end entity whose public X starts with a zero byte, serial 0x1002
#   <name>.d.bin          the raw 32-byte private key d
#   <name>.xy.bin         X || Y of the public key (the last 64 bytes of the key's DER)
#   <name>.skid.hex       the subject key identifier as the tool prints it (hex, no colons)
#   sign.issuer.der       the issuer Name and sign.serial.der the serial INTEGER, cut from the DER
#   <name>_container.der  SM2 key container of d and <name>.der under PIN 123456, and .b64 its
#                         Base64 text: the X9.63 KDF with SM3 over the PIN gives IV || key,
#                         SM4-CBC encrypts d, asn1parse -genconf writes the DER
#   skid_long.*, skid_none.pem  SM2 certificates with a 130-byte key identifier and without one
#   p256.pem, p384.pem, rsa.pem  self-signed certificates with other key types
#   ecpriv_<case>.der     EC private key (INTEGER d, curve SM2, public key of sign) built by
#                         asn1parse -genconf for the private key bytes in ecpriv_<case>.d.bin
set -euo pipefail
cd "$(dirname "$0")"
DI=distid:1234567812345678
DAYS=36500
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl genpkey -algorithm SM2 -out ca.key
openssl req -new -x509 -key ca.key -sm3 -sigopt $DI -days $DAYS \
  -subj "/C=CN/O=Test Org/OU=Test CA/CN=SM2 Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -addext "subjectKeyIdentifier=hash" -out ca.pem

# sm2ee name key extension-lines serial: an end-entity certificate for an existing key.
sm2ee() {
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n%s\n' "$3" > "$work/$1.cnf"
  openssl req -new -key "$2" -sm3 -sigopt $DI -subj "/C=CN/O=Test Org/OU=Users/CN=$1" -out "$work/$1.csr"
  openssl x509 -req -in "$work/$1.csr" -vfyopt $DI -CA ca.pem -CAkey ca.key -sm3 -sigopt $DI \
    -set_serial "$4" -days $DAYS -extfile "$work/$1.cnf" -out "$1.pem"
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}

rawkey() { # key -> d.bin, xy.bin
  openssl pkey -in "$1.key" -outform DER | openssl asn1parse -inform DER |
    awk -F: '/OCTET STRING/{print $NF; exit}' | xxd -r -p > "$1.d.bin"
  [ "$(stat -c %s "$1.d.bin")" -eq 32 ] || { echo "d of $1 is not 32 bytes" >&2; exit 1; }
  openssl pkey -in "$1.key" -pubout -outform DER | tail -c 64 > "$1.xy.bin"
}

openssl genpkey -algorithm SM2 -out sign.key
sm2ee sign sign.key "subjectKeyIdentifier=hash" 0x80AB
rawkey sign

# A key whose public X starts with a zero byte (about 1 key in 256).
while :; do
  openssl genpkey -algorithm SM2 -out zerox.key
  [ "$(openssl pkey -in zerox.key -pubout -outform DER | tail -c 64 | head -c 1 | xxd -p)" = 00 ] && break
done
sm2ee zerox zerox.key "subjectKeyIdentifier=hash" 0x1002
rawkey zerox

for n in sign zerox; do
  openssl x509 -in $n.pem -noout -ext subjectKeyIdentifier | tail -n 1 | tr -d ' :\n' > $n.skid.hex
done

# Issuer Name and serial INTEGER of sign: the TBS fields at depth 2 without context tags are
# serial, signature algorithm, issuer, ...
fields=$(openssl asn1parse -inform DER -in sign.der | grep ':d=2 ' | grep -v 'cont \[')
cut_field() { # line-of-fields out
  local line off hl l
  line=$(echo "$fields" | sed -n "$1p")
  off=$(echo "$line" | sed 's/^ *\([0-9]*\):.*/\1/')
  hl=$(echo "$line" | sed 's/.*hl= *\([0-9]*\).*/\1/')
  l=$(echo "$line" | sed 's/.* l= *\([0-9]*\).*/\1/')
  dd if=sign.der of="$2" bs=1 skip="$off" count=$((hl + l)) status=none
}
cut_field 1 sign.serial.der
cut_field 3 sign.issuer.der

# sm2pfx key cert.der pin out: the key container, built without the code under test.
sm2pfx() {
  local K
  K=$(openssl kdf -keylen 32 -kdfopt digest:SM3 -kdfopt secret:"$3" X963KDF | tr -d ':\n')
  openssl enc -sm4-cbc -K "$(echo "$K" | cut -c33-64)" -iv "$(echo "$K" | cut -c1-32)" \
    -in "$1.d.bin" -out "$work/$4.encd.bin"
  printf 'asn1=SEQUENCE:pfx\n[pfx]\nversion=INTEGER:1\npriv=SEQUENCE:priv\npub=SEQUENCE:pub\n[priv]\nid=OID:1.2.156.10197.6.1.4.2.1\nalg=OID:1.2.156.10197.1.104\nkey=FORMAT:HEX,OCTETSTRING:%s\n[pub]\nid=OID:1.2.156.10197.6.1.4.2.1\ncert=FORMAT:HEX,OCTETSTRING:%s\n' \
    "$(xxd -p "$work/$4.encd.bin" | tr -d '\n')" "$(xxd -p "$2" | tr -d '\n')" > "$work/$4.cnf"
  openssl asn1parse -genconf "$work/$4.cnf" -out "$4.der" -noout
  openssl base64 -in "$4.der" -out "$4.b64"
}
sm2pfx sign sign.der 123456 sign_container
sm2pfx zerox zerox.der 123456 zerox_container

# A 130-byte subject key identifier (its OCTET STRING has a two-octet length) and none at all.
openssl genpkey -algorithm SM2 -out "$work/skid.key"
skid() { sm2ee "skid_$1" "$work/skid.key" "$2" "$3"; rm -f "skid_$1.der"; }
skid long "subjectKeyIdentifier=$(head -c 130 /dev/urandom | xxd -p -c 256 | sed 's/../&:/g; s/:$//')" 0x2001
skid none "subjectKeyIdentifier=none" 0x2002
openssl x509 -in skid_long.pem -noout -ext subjectKeyIdentifier | tail -n 1 | tr -d ' :\n' > skid_long.skid.hex

# Other key types.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/p256.key" \
  -sha256 -days $DAYS -subj "/CN=P-256" -out p256.pem
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes -keyout "$work/p384.key" \
  -sha256 -days $DAYS -subj "/CN=P-384" -out p384.pem
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/rsa.key" -sha256 -days $DAYS \
  -subj "/CN=RSA" -out rsa.pem

# EC private keys for a table of private key byte strings: the tool writes the minimal INTEGER.
ecpriv() { # case hex-of-d
  printf '%s' "$2" | xxd -r -p > "ecpriv_$1.d.bin"
  printf 'asn1=SEQUENCE:k\n[k]\nv=INTEGER:1\nd=INTEGER:0x%s\np=EXPLICIT:0,OID:1.2.156.10197.1.301\nq=EXPLICIT:1,FORMAT:HEX,BITSTRING:04%s\n' \
    "$2" "$(xxd -p -c 64 sign.xy.bin)" > "$work/ecpriv.cnf"
  openssl asn1parse -genconf "$work/ecpriv.cnf" -out "ecpriv_$1.der" -noout
}
ecpriv sign "$(xxd -p -c 32 sign.d.bin)"
ecpriv lead00small "00$(head -c 31 /dev/urandom | xxd -p -c 31 | sed 's/^./3/')"
ecpriv lead00big "00$(head -c 31 /dev/urandom | xxd -p -c 31 | sed 's/^./a/')"
ecpriv lead0000 "0000$(head -c 30 /dev/urandom | xxd -p -c 30 | sed 's/^./5/')"
ecpriv topbit "$(head -c 32 /dev/urandom | xxd -p -c 32 | sed 's/^./c/')"
ecpriv zero "0000000000000000000000000000000000000000000000000000000000000000"
rm -f ./*.srl
