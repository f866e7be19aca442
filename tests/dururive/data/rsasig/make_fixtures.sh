#!/usr/bin/env bash
# Makes the RSA signature fixtures with the stock openssl CLI (3.0) and checks each signature
# with the CLI before keeping it. The generated files are committed; rerun only to replace them
# (every key changes, and so does every signature):
#   tests/dururive/data/rsasig/make_fixtures.sh
#
# Files:
#   sign.key/.pem/.der   RSA-2048 signer, keyUsage digitalSignature, valid for 100 years
#   other.pem/.der       a second signer: the wrong certificate of the single-signer checks
#   noku.key/.pem        RSA-2048 with keyUsage keyEncipherment only
#   sign.p12, noku.p12   PKCS#12 of key and certificate, password "123456" (3.0 defaults)
#   data.bin             40000 random bytes (several 16384-byte blocks)
#   crlf.bin             26 bytes with LF, CR LF, NUL and a trailing CR
#   data.<h>.sig         openssl dgst -<h> -sign sign.key data.bin, h = md5 sha1 sha256 sha384
#                        sha512
#   data.sha1.sig.b64, data.sha1.sig.crlf.b64
#                        the SHA-1 signature as Base64 in 64-column LF lines / CR LF lines
#   data.sha256.sig.b64  the SHA-256 signature as Base64
#   sign.cert.b64, other.cert.b64
#                        the certificates' DER as one Base64 line
#   crlf.<h>.p7a, crlf.<h>.p7d
#                        openssl smime -sign -binary -noattr of crlf.bin, attached (-nodetach)
#                        and detached, DER, h = sha1 sha256 sha384 sha512
#   data.<h>.p7d         the same detached form over data.bin, h = md5 sha1 sha256 sha512
#   crlf.attr.p7d        smime -sign with its default signed attributes, detached
#   crlf.cms.p7a, crlf.cms.p7d
#                        openssl cms -sign -binary -noattr, attached and detached
#   crlf.two.p7d         smime -sign -binary -noattr by sign and other (two signers), detached
#   crlf.sm.p7a, crlf.sm.p7d
#                        crlf.sha256.p7a / .p7d with the SM types: outer SM signedData
#                        (1.2.156.10197.6.1.4.2.2), inner SM data (1.2.156.10197.6.1.4.2.1),
#                        written by the OID rewriter of the SM content type fixtures
set -euo pipefail
cd "$(dirname "$0")"
PW=123456
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cert() { # name keyUsage
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -subj "/C=CN/O=Test Org/CN=$1" \
    -days 36500 -addext "keyUsage=critical,$2" -out "$1.pem" 2>/dev/null
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}
cert sign digitalSignature
cert other digitalSignature
cert noku keyEncipherment
openssl pkcs12 -export -in sign.pem -inkey sign.key -passout "pass:$PW" -out sign.p12
openssl pkcs12 -export -in noku.pem -inkey noku.key -passout "pass:$PW" -out noku.p12
rm -f noku.der

head -c 40000 /dev/urandom > data.bin
printf 'line1\nline2\r\nbinary\0\1\nend\r' > crlf.bin

openssl x509 -in sign.pem -pubkey -noout > "$work/sign.pub"
for h in md5 sha1 sha256 sha384 sha512; do
  openssl dgst "-$h" -sign sign.key -out "data.$h.sig" data.bin
  openssl dgst "-$h" -verify "$work/sign.pub" -signature "data.$h.sig" data.bin >/dev/null
done
openssl base64 -in data.sha1.sig -out data.sha1.sig.b64
sed 's/$/\r/' data.sha1.sig.b64 > data.sha1.sig.crlf.b64
openssl base64 -in data.sha256.sig -out data.sha256.sig.b64
openssl base64 -A -in sign.der -out sign.cert.b64
openssl base64 -A -in other.der -out other.cert.b64

smime_sign() { # in out md [more smime arguments]
  local in=$1 out=$2 md=$3
  shift 3
  openssl smime -sign -binary -md "$md" -signer sign.pem -inkey sign.key -in "$in" \
    -outform DER -out "$out" "$@"
}
for h in sha1 sha256 sha384 sha512; do
  smime_sign crlf.bin "crlf.$h.p7a" "$h" -noattr -nodetach
  smime_sign crlf.bin "crlf.$h.p7d" "$h" -noattr
done
for h in md5 sha1 sha256 sha512; do
  smime_sign data.bin "data.$h.p7d" "$h" -noattr
done
smime_sign crlf.bin crlf.attr.p7d sha256
openssl cms -sign -binary -noattr -nodetach -md sha256 -signer sign.pem -inkey sign.key \
  -in crlf.bin -outform DER -out crlf.cms.p7a
openssl cms -sign -binary -noattr -md sha256 -signer sign.pem -inkey sign.key -in crlf.bin \
  -outform DER -out crlf.cms.p7d
openssl smime -sign -binary -noattr -md sha256 -signer sign.pem -inkey sign.key \
  -signer other.pem -inkey other.key -in crlf.bin -outform DER -out crlf.two.p7d
rm -f other.key
rewrite="python3 ../../../cryptoext_keymethod/data/smtypes/rewrite_oid.py"
for form in p7a p7d; do
  $rewrite "crlf.sha256.$form" "crlf.sm.$form" 0=1.2.156.10197.6.1.4.2.2 \
    1.0.2.0=1.2.156.10197.6.1.4.2.1
done

# The CLI verifies every message over the bytes it signed.
for f in crlf.sha*.p7d crlf.attr.p7d crlf.cms.p7d crlf.two.p7d data.*.p7d; do
  case $f in data.*) content=data.bin ;; *) content=crlf.bin ;; esac
  openssl smime -verify -binary -noverify -inform DER -in "$f" -content "$content" \
    -out "$work/out" 2>/dev/null
  cmp "$work/out" "$content"
done
for f in crlf.sha*.p7a crlf.cms.p7a; do
  openssl smime -verify -binary -noverify -inform DER -in "$f" -out "$work/out" 2>/dev/null
  cmp "$work/out" crlf.bin
done
echo "rsa signature fixtures: ok"
