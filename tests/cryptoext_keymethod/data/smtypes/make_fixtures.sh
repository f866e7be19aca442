#!/usr/bin/env bash
# Makes the fixtures of the SM content type tests with the stock openssl 3 command line tool and
# rewrite_oid.py (python3), which replaces an OID inside DER and re-encodes the enclosing lengths.
# Rerun from anywhere with
#   tests/cryptoext_keymethod/data/smtypes/make_fixtures.sh
# and commit the files it writes into this folder and into fuzz/corpus/sm_pkcs7_fuzz/. The key is
# new on each run, so every file changes; the tests read what they expect from the files.
# The certificate is valid for 100 years from the day it is made.
#
# Files:
#   rsa.key, rsa.pem        RSA signer, self-signed
#   data.txt                the signed content
#   p7_22.der               smime -sign -nodetach: signedData holding data
#   p7_930.der              the same with the outer type 1.2.156.10197.6.1.4.2.2 (SM signedData)
#   p7_930_928.der          ... and the inner type 1.2.156.10197.6.1.4.2.1 (SM data)
#   p7_detached_22.der      smime -sign (detached): signedData holding data without content
#   p7_detached_930_928.der the same with both types rewritten
#   pfx_21.p12              pkcs12 -export of rsa.key and rsa.pem, password "smtypes-pass",
#                           PBE-SHA1-3DES for key and certificate, MAC with SHA-1
#   pfx_928.p12             the same with the authSafe type 1.2.156.10197.6.1.4.2.1; the MAC covers
#                           only the authSafe's content octets, so it stays valid
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)
corpus=$(cd "$out/../../../../fuzz/corpus" && pwd)/sm_pkcs7_fuzz
rewrite="python3 $out/rewrite_oid.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

SM_DATA=1.2.156.10197.6.1.4.2.1
SM_SIGNED=1.2.156.10197.6.1.4.2.2
OUTER=0        # ContentInfo.contentType
INNER=1.0.2.0  # ContentInfo.content [0] -> SignedData -> contentInfo -> contentType
AUTHSAFE=1.0   # PFX.authSafe -> contentType

openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -days 36500 \
  -subj "/CN=PKCS7 RSA Signer" 2>/dev/null
printf 'Content signed under the SM content types.\n' > data.txt

openssl smime -sign -binary -nodetach -md sha256 -signer rsa.pem -inkey rsa.key -in data.txt \
  -outform DER -out p7_22.der
$rewrite p7_22.der p7_930.der "$OUTER=$SM_SIGNED"
$rewrite p7_22.der p7_930_928.der "$OUTER=$SM_SIGNED" "$INNER=$SM_DATA"
openssl smime -sign -binary -md sha256 -signer rsa.pem -inkey rsa.key -in data.txt \
  -outform DER -out p7_detached_22.der
$rewrite p7_detached_22.der p7_detached_930_928.der "$OUTER=$SM_SIGNED" "$INNER=$SM_DATA"

openssl pkcs12 -export -inkey rsa.key -in rsa.pem -passout pass:smtypes-pass \
  -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1 -out pfx_21.p12
$rewrite pfx_21.p12 pfx_928.p12 "$AUTHSAFE=$SM_DATA"

cp rsa.key rsa.pem data.txt p7_22.der p7_930.der p7_930_928.der p7_detached_22.der \
   p7_detached_930_928.der pfx_21.p12 pfx_928.p12 "$out"/
mkdir -p "$corpus"
cp p7_22.der p7_930.der p7_930_928.der p7_detached_930_928.der pfx_928.p12 "$corpus"/
echo "fixtures written to $out and $corpus"
