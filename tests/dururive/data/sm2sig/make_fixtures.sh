#!/usr/bin/env bash
# Makes the fixtures of the SM2 signature tests with the stock openssl 3 command line tool.
# Rerun from anywhere with
#   tests/dururive/data/sm2sig/make_fixtures.sh
# and commit the files it writes into this folder. Keys are new on each run (except the
# standard's example key), so the files change; the tests read expected values from the files.
# Certificates are valid for 100 years from the day they are made.
#
# Files:
#   example.{key,pem,der}     the signature example key of GB/T 32918.5 (d = 3945208F...) and a
#                             self-signed SM2 certificate for it (digitalSignature)
#   signer.{key,pem,der}      SM2 signer, self-signed, keyUsage digitalSignature
#   signer.d.bin, signer.xy.bin  the signer's raw private key d and public X || Y
#   signer_container.b64      SM2 key container (Base64 text) of the signer's d and DER
#                             certificate under PIN 123456
#   signer_pem_container.b64  the same key under PIN 123456 with the certificate stored as PEM
#   signer_wrongpin.txt       a PIN other than 123456 under which the signer container's key
#                             still decrypts with valid padding (about 1 PIN in 257)
#   noku.{pem,der}            a certificate for the signer's key with keyUsage keyEncipherment
#   noku_container.b64        container of the signer's d and noku.der under PIN 123456
set -euo pipefail
cd "$(dirname "$0")"
DI=distid:1234567812345678
DAYS=36500
PIN=123456
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# selfsigned name key keyusage
selfsigned() {
  openssl req -new -x509 -key "$2" -sm3 -sigopt $DI -days $DAYS -subj "/C=CN/O=Test Org/CN=$1" \
    -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,$3" -out "$1.pem"
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}

# The standard's example key, written as an SM2 private key from d.
D=3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8
printf 'asn1=SEQUENCE:k\n[k]\nv=INTEGER:1\nd=FORMAT:HEX,OCTETSTRING:%s\np=EXPLICIT:0,OID:1.2.156.10197.1.301\n' \
  $D > "$work/k.cnf"
openssl asn1parse -genconf "$work/k.cnf" -out "$work/k.der" -noout
openssl pkey -inform DER -in "$work/k.der" -out example.key
selfsigned example example.key digitalSignature

openssl genpkey -algorithm SM2 -out signer.key
selfsigned signer signer.key digitalSignature
openssl pkey -in signer.key -pubout -outform DER | tail -c 64 > signer.xy.bin
openssl pkey -in signer.key -outform DER | openssl asn1parse -inform DER |
  awk -F: '/OCTET STRING/{print $NF; exit}' | xxd -r -p > signer.d.bin
[ "$(stat -c %s signer.d.bin)" -eq 32 ] || { echo "d is not 32 bytes" >&2; exit 1; }

selfsigned noku signer.key keyEncipherment

# pinkey pin: IV (16 bytes) || SM4 key (16 bytes) in hex, the X9.63 KDF with SM3 over the PIN.
pinkey() { openssl kdf -keylen 32 -kdfopt digest:SM3 -kdfopt secret:"$1" X963KDF | tr -d ':\n'; }

# container cert-file out: the signer's d under $PIN and the certificate bytes as given.
K=$(pinkey $PIN)
openssl enc -sm4-cbc -K "${K:32:32}" -iv "${K:0:32}" -in signer.d.bin -out "$work/encd.bin"
container() {
  printf 'asn1=SEQUENCE:pfx\n[pfx]\nversion=INTEGER:1\npriv=SEQUENCE:priv\npub=SEQUENCE:pub\n[priv]\nid=OID:1.2.156.10197.6.1.4.2.1\nalg=OID:1.2.156.10197.1.104\nkey=FORMAT:HEX,OCTETSTRING:%s\n[pub]\nid=OID:1.2.156.10197.6.1.4.2.1\ncert=FORMAT:HEX,OCTETSTRING:%s\n' \
    "$(xxd -p "$work/encd.bin" | tr -d '\n')" "$(xxd -p "$1" | tr -d '\n')" > "$work/c.cnf"
  openssl asn1parse -genconf "$work/c.cnf" -out "$work/c.der" -noout
  openssl base64 -in "$work/c.der" -out "$2"
}
container signer.der signer_container.b64
container signer.pem signer_pem_container.b64
container noku.der noku_container.b64

# A wrong PIN whose decryption of the key ends in valid padding.
n=0
while :; do
  n=$((n + 1))
  [ "$n" -lt 20000 ] || { echo "no wrong PIN with valid padding" >&2; exit 1; }
  W=$(printf 'wrong%05d' $n)
  K=$(pinkey "$W")
  if openssl enc -d -sm4-cbc -K "${K:32:32}" -iv "${K:0:32}" -in "$work/encd.bin" \
      -out "$work/wrongd.bin" 2>/dev/null; then
    printf '%s' "$W" > signer_wrongpin.txt
    break
  fi
done
