#!/usr/bin/env bash
# Makes the SM2 fixtures of the key-method tests with the stock openssl CLI (3.0 or later):
# a CA, a certificate it issued, requests, a revocation list, a cipher text and private keys in
# the standard EC form with the SM2_PRIVATEKEY form they must convert to. Every SM2 signature
# uses the identity 1234567812345678 (OpenSSL 3's default is empty) except the one request
# signed with ALICE123@YAHOO.COM. Validity runs 100 years from the day of the run.
#
# Rerun from anywhere:  tests/cryptoext_keymethod/data/make_fixtures.sh
# then commit the files it rewrites in this folder.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

id=distid:1234567812345678

# CA and end entity.
openssl genpkey -algorithm SM2 -out ca.key.pem
openssl genpkey -algorithm SM2 -out ee.key.pem
openssl pkey -in ca.key.pem -pubout -out ca.pub.pem
openssl pkey -in ee.key.pem -pubout -out ee.pub.pem
openssl req -new -x509 -key ca.key.pem -sm3 -sigopt "$id" -days 36500 -subj "/CN=SM2 Test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -out ca.pem
openssl req -new -key ee.key.pem -sm3 -sigopt "$id" -subj "/CN=SM2 Test End Entity" -out req.pem
openssl req -new -key ee.key.pem -sm3 -sigopt distid:ALICE123@YAHOO.COM \
  -subj "/CN=SM2 Test Alice" -out req_alice.pem
openssl x509 -req -in req.pem -vfyopt "$id" -CA ca.pem -CAkey ca.key.pem -sm3 -sigopt "$id" \
  -set_serial 0x1001 -days 36500 -out ee.pem

# A revocation list that revokes the end entity.
mkdir ca && touch ca/index.txt && echo 01 > ca/crlnumber
cat > ca.cnf <<CNF
[ca]
default_ca = test_ca
[test_ca]
database = ca/index.txt
crlnumber = ca/crlnumber
certificate = ca.pem
private_key = ca.key.pem
default_md = sm3
default_crl_days = 36500
CNF
openssl ca -config ca.cnf -revoke ee.pem -batch 2>/dev/null
openssl ca -config ca.cnf -gencrl -sigopt "$id" -out crl.pem -batch 2>/dev/null

# A cipher text of the end entity's key.
printf 'SM2 cipher text made by the openssl command line.' > message.txt
openssl pkeyutl -encrypt -pubin -inkey ee.pub.pem -in message.txt -out message.sm2.der

# Private keys with chosen d: d beginning with a zero byte (its INTEGER drops it, the standard
# form's OCTET STRING keeps 32 bytes) and d with its top bit set (INTEGER of 33 octets). For
# each: the standard EC private key as the CLI writes it, and the SM2_PRIVATEKEY expected for
# the same key (private key as an INTEGER).
for name_d in zero_first:00C5A1F3E9B7D5C3A19F7E5D3C1B0A99887766554433221100FFEEDDCCBBAA99 \
              top_bit:D0E1F2A3B4C5D6E7F8091A2B3C4D5E6F708192A3B4C5D6E7F8091A2B3C4D5E6F; do
  name=${name_d%%:*}; d=${name_d#*:}
  printf 'asn1=SEQUENCE:k\n[k]\nv=INTEGER:1\nd=FORMAT:HEX,OCTETSTRING:%s\np=EXPLICIT:0,OID:1.2.156.10197.1.301\n' "$d" > nopub.cnf
  openssl asn1parse -genconf nopub.cnf -out nopub.der >/dev/null
  # Reading a key without its public point computes the point.
  openssl ec -inform DER -in nopub.der -outform DER -out "key_$name.ec.der" 2>/dev/null
  pub=$(openssl ec -inform DER -in "key_$name.ec.der" -pubout -outform DER 2>/dev/null | tail -c 65 | od -An -v -tx1 | tr -d ' \n')
  printf 'asn1=SEQUENCE:k\n[k]\nv=INTEGER:1\nd=INTEGER:0x%s\np=EXPLICIT:0,OID:1.2.156.10197.1.301\npub=EXPLICIT:1,FORMAT:HEX,BITSTRING:%s\n' "$d" "$pub" > sm2.cnf
  openssl asn1parse -genconf sm2.cnf -out "key_$name.sm2.der" >/dev/null
done

cp ca.key.pem ca.pem ca.pub.pem ee.key.pem ee.pem ee.pub.pem req.pem req_alice.pem crl.pem \
   message.txt message.sm2.der key_zero_first.ec.der key_zero_first.sm2.der \
   key_top_bit.ec.der key_top_bit.sm2.der "$out"/
echo "fixtures written to $out"
