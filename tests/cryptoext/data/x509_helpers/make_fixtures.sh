#!/bin/sh
# Makes the fixtures of tests/cryptoext/x509_helpers_test.cpp with the stock openssl CLI.
# Rerun from anywhere: sh tests/cryptoext/data/x509_helpers/make_fixtures.sh
# (new keys each run; the tests only rely on the structure below).
#
# Certificates (P-256 keys, valid for 100 years):
#   a0.pem  CA "Cross CA A", self-signed        b0.pem  CA "Cross CA B", self-signed
#   a.pem   CA "Cross CA A" (key of a0), issued by B0
#   b.pem   CA "Cross CA B" (key of b0), issued by A0   (so a.pem and b.pem issued each other)
#   e.pem   end entity "Signer", issued by A0      f.pem  end entity "Encrypter", issued by A0
# Attributes (SEQUENCE { challengePassword, value }), DER:
#   attr_printable.der  bare PrintableString "abc"
#   attr_octet.der      bare OCTET STRING 01 02
#   attr_set.der        SET { PrintableString "abc" }
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cat >"$tmp/x.cnf" <<'CNF'
[req]
distinguished_name = dn
[dn]
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ee]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

for k in a b e f; do
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$tmp/$k.key"
done
openssl req -new -x509 -config "$tmp/x.cnf" -extensions ca -key "$tmp/a.key" \
  -subj "/CN=Cross CA A" -days 36500 -set_serial 1 -out a0.pem
openssl req -new -x509 -config "$tmp/x.cnf" -extensions ca -key "$tmp/b.key" \
  -subj "/CN=Cross CA B" -days 36500 -set_serial 2 -out b0.pem
csr() {  # csr <key> <subject>
  openssl req -new -config "$tmp/x.cnf" -key "$tmp/$1.key" -subj "$2" -out "$tmp/$1.csr"
}
csr a "/CN=Cross CA A"
csr b "/CN=Cross CA B"
csr e "/CN=Signer"
csr f "/CN=Encrypter"
sign() {  # sign <name> <issuer cert> <issuer key> <extensions> <serial>
  openssl x509 -req -in "$tmp/$1.csr" -CA "$2" -CAkey "$tmp/$3.key" -days 36500 \
    -set_serial "$5" -extfile "$tmp/x.cnf" -extensions "$4" -out "$1.pem"
}
sign a b0.pem b ca 3
sign b a0.pem a ca 4
sign e a0.pem a ee 5
sign f a0.pem a ee 6

attr() {  # attr <file> <value line>
  printf 'asn1=SEQUENCE:attr\n[attr]\ntype=OID:challengePassword\n%s\n' "$2" >"$tmp/attr.cnf"
  openssl asn1parse -genconf "$tmp/attr.cnf" -noout -out "$1"
}
attr attr_printable.der 'value=PRINTABLESTRING:abc'
attr attr_octet.der 'value=FORMAT:HEX,OCTETSTRING:0102'
printf 'asn1=SEQUENCE:attr\n[attr]\ntype=OID:challengePassword\nvalue=SET:values\n[values]\nv=PRINTABLESTRING:abc\n' \
  >"$tmp/attr.cnf"
openssl asn1parse -genconf "$tmp/attr.cnf" -noout -out attr_set.der
