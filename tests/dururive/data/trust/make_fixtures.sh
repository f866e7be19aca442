#!/usr/bin/env bash
# Makes the fixtures of the signature trust tests with the stock openssl 3 command line tool.
# Rerun from anywhere with
#   tests/dururive/data/trust/make_fixtures.sh
# and commit the files it writes into this folder. Keys and signatures are new on each run;
# certificates are valid for 100 years from the day they are made.
#
# A victim holds a certificate from a trusted CA; an attacker self-signs a certificate that
# carries the victim's certificate as PEM text (after a line break) inside an extension, and
# signs with the attacker's own key. A reader that looks for PEM anywhere in the attacker's DER
# finds the victim's certificate there.
#
# Files:
#   rsa_ca.pem, rsa_victim.{pem,der}    RSA CA and the victim it signed (digitalSignature)
#   rsa_attacker.{pem,der}          self-signed RSA attacker with the victim's PEM inside
#   data.txt                            the content the attacker signs
#   rsa_attacker_{att,det}.p7           smime -sign -binary -noattr -md sha256 by the attacker,
#                                       attached (-nodetach) and detached, DER
#   rsa_attacker_det_attr.p7            smime -sign -binary -md sha256, detached, with the
#                                       default signed attributes
#   rsa_attacker.sha1.sig.b64, rsa_attacker.sha256.sig
#                                       dgst -sign of data.txt by the attacker (Base64 / binary)
#   sm2_ca.pem, sm2_victim.{pem,der}    SM2 CA and victim (SM3, identity 1234567812345678)
#   sm2_attacker.{pem,der}              self-signed SM2 attacker with the victim's PEM inside
#   sm2_attacker.d.bin, sm2_attacker.xy.bin
#                                       the attacker's raw private key d and public X || Y
set -euo pipefail
cd "$(dirname "$0")"
DI=distid:1234567812345678
DAYS=36500
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ext_with_pem pem-file: an -addext argument holding a line break and the PEM text.
ext_with_pem() {
  printf '1.2.3.4=DER:%s' "$( { printf '\n'; cat "$1"; } | xxd -p | tr -d '\n')"
}

# ---- RSA ----
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/rsa_ca.key" -sha256 -days $DAYS \
  -subj "/C=CN/O=Trust Test/CN=RSA Trusted CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out rsa_ca.pem 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -keyout "$work/rsa_victim.key" \
  -subj "/C=CN/O=Trust Test/CN=Victim" -out "$work/victim.csr" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n' > "$work/ee.cnf"
openssl x509 -req -in "$work/victim.csr" -CA rsa_ca.pem -CAkey "$work/rsa_ca.key" -sha256 \
  -set_serial 0x1001 -days $DAYS -extfile "$work/ee.cnf" -out rsa_victim.pem 2>/dev/null
openssl x509 -in rsa_victim.pem -outform DER -out rsa_victim.der
openssl verify -CAfile rsa_ca.pem rsa_victim.pem > /dev/null

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/rsa_attacker.key" -sha256 -days $DAYS \
  -subj "/C=CN/O=Mallory/CN=Attacker" -addext "keyUsage=critical,digitalSignature" \
  -addext "$(ext_with_pem rsa_victim.pem)" -out rsa_attacker.pem 2>/dev/null
openssl x509 -in rsa_attacker.pem -outform DER -out rsa_attacker.der
# The trap: read as PEM, the attacker's DER is the victim's certificate.
[ "$(openssl x509 -inform PEM -in rsa_attacker.der -noout -fingerprint)" = \
  "$(openssl x509 -in rsa_victim.pem -noout -fingerprint)" ] ||
  { echo "the attacker's DER does not read as the victim's PEM" >&2; exit 1; }

printf 'pay 1000 to Mallory\n' > data.txt
S="-binary -md sha256 -signer rsa_attacker.pem -inkey $work/rsa_attacker.key -in data.txt -outform DER"
openssl smime -sign $S -noattr -nodetach -out rsa_attacker_att.p7
openssl smime -sign $S -noattr -out rsa_attacker_det.p7
openssl smime -sign $S -out rsa_attacker_det_attr.p7
for f in rsa_attacker_det.p7 rsa_attacker_det_attr.p7; do
  openssl smime -verify -binary -noverify -inform DER -in $f -content data.txt -out /dev/null \
    2>/dev/null
done
openssl dgst -sha1 -sign "$work/rsa_attacker.key" data.txt | openssl base64 -A > rsa_attacker.sha1.sig.b64
openssl dgst -sha256 -sign "$work/rsa_attacker.key" -out rsa_attacker.sha256.sig data.txt

# ---- SM2 ----
openssl genpkey -algorithm SM2 -out "$work/sm2_ca.key"
openssl req -new -x509 -key "$work/sm2_ca.key" -sm3 -sigopt $DI -days $DAYS \
  -subj "/C=CN/O=Trust Test/CN=SM2 Trusted CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out sm2_ca.pem
openssl genpkey -algorithm SM2 -out "$work/sm2_victim.key"
openssl req -new -key "$work/sm2_victim.key" -sm3 -sigopt $DI \
  -subj "/C=CN/O=Trust Test/CN=SM2 Victim" -out "$work/sm2_victim.csr"
openssl x509 -req -in "$work/sm2_victim.csr" -vfyopt $DI -CA sm2_ca.pem -CAkey "$work/sm2_ca.key" \
  -sm3 -sigopt $DI -set_serial 0x2002 -days $DAYS -extfile "$work/ee.cnf" -out sm2_victim.pem
openssl x509 -in sm2_victim.pem -outform DER -out sm2_victim.der
openssl verify -vfyopt $DI -CAfile sm2_ca.pem sm2_victim.pem > /dev/null

openssl genpkey -algorithm SM2 -out "$work/sm2_attacker.key"
openssl req -new -x509 -key "$work/sm2_attacker.key" -sm3 -sigopt $DI -days $DAYS \
  -subj "/C=CN/O=Mallory/CN=SM2 Attacker" -addext "keyUsage=critical,digitalSignature" \
  -addext "$(ext_with_pem sm2_victim.pem)" -out sm2_attacker.pem
openssl x509 -in sm2_attacker.pem -outform DER -out sm2_attacker.der
[ "$(openssl x509 -inform PEM -in sm2_attacker.der -noout -fingerprint)" = \
  "$(openssl x509 -in sm2_victim.pem -noout -fingerprint)" ] ||
  { echo "the SM2 attacker's DER does not read as the victim's PEM" >&2; exit 1; }
openssl pkey -in "$work/sm2_attacker.key" -outform DER | openssl asn1parse -inform DER |
  awk -F: '/OCTET STRING/{print $NF; exit}' | xxd -r -p > sm2_attacker.d.bin
[ "$(stat -c %s sm2_attacker.d.bin)" -eq 32 ] || { echo "d is not 32 bytes" >&2; exit 1; }
openssl pkey -in "$work/sm2_attacker.key" -pubout -outform DER | tail -c 64 > sm2_attacker.xy.bin
echo "trust fixtures written"
