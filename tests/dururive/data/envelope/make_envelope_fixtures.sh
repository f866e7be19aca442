#!/usr/bin/env bash
# Makes the fixtures of the RSA and SM2/SM4 envelope tests with the stock openssl CLI (3.0) and
# checks each envelope with the CLI before keeping it. The generated files are committed; rerun
# only to replace them (every key and random value changes):
#   tests/dururive/data/envelope/make_envelope_fixtures.sh
# Certificates are self-signed and valid for 100 years from the day they are made.
#
# Files:
#   plain.bin, big.bin          the plain texts: 35 bytes, and 40000 random bytes (two whole
#                               16384-byte blocks and a part)
#   rsa_enc.{key,pem,p12}       RSA recipient (keyEncipherment, subject key identifier); the
#                               PKCS#12 file under password test123
#   rsa_other.{key,pem,p12}     a second RSA recipient, the same way
#   rsa_sign.pem, rsa_noku.pem  RSA certificates with digitalSignature only, without keyUsage
#   rsa_noski.pem               RSA certificate with keyEncipherment and no subject key id
#   rsa_env_{des3,rc4}.der      openssl cms -encrypt -keyid of plain.bin to rsa_enc
#   rsa_env_{des3,rc4}_big.der  the same for big.bin
#   rsa_env_{des3,rc4}_big_stream.ber
#                               big.bin with -stream: content in OCTET STRING chunks
#   rsa_env_aes128.der          content cipher AES-128-CBC
#   rsa_env_issuerserial.der    recipient by issuer and serial number
#   rsa_env_2recips.der         two recipients (rsa_enc and rsa_other)
#   sm2_enc.{key,pem}           SM2 recipient (keyEncipherment, subject key identifier)
#   sm2_enc_container.b64       its SM2 key container under PIN 123456 (Base64 text)
#   sm2_other.pem, sm2_other_container.b64
#                               a second SM2 recipient and its container, PIN 123456
#   sm2_sign.pem, sm2_noku.pem  SM2 certificates with digitalSignature only, without keyUsage
#   sm2_env_{0x10000,0x20000}.der, sm2_env_big_{0x10000,0x20000}.der
#                               SM2/SM4 envelopes of plain.bin and big.bin to sm2_enc, assembled
#                               with asn1parse -genconf: the content key SM2-encrypted by
#                               pkeyutl (0x20000 keeps its SM2Cipher DER, 0x10000 holds the raw
#                               X || Y || C2 || C3 taken from it), the content from enc -sm4-cbc
#   sm2_env_big_chunked_0x20000.ber
#                               the big envelope with its content split into three OCTET STRING
#                               chunks (1000 bytes, 16000 bytes, the rest) of a constructed [0]
set -euo pipefail
cd "$(dirname "$0")"
DI=distid:1234567812345678
DAYS=36500
LEG=(-provider legacy -provider default)
PASS=pass:test123
PIN=123456
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'secret content of the test envelope' > plain.bin
head -c 40000 /dev/urandom > big.bin

# ---- RSA ----
# Extensions of the certificates: key usage (or none) and subject key identifier.
KU_ENC=(-addext "keyUsage=critical,keyEncipherment" -addext "subjectKeyIdentifier=hash")
KU_SIGN=(-addext "keyUsage=critical,digitalSignature" -addext "subjectKeyIdentifier=hash")
KU_NONE=(-addext "subjectKeyIdentifier=hash")
KU_NOSKI=(-addext "keyUsage=critical,keyEncipherment" -addext "subjectKeyIdentifier=none")
rsa_cert() { # name extension-options...
  local name=$1; shift
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/$name.key" 2>/dev/null
  openssl req -new -x509 -key "$work/$name.key" -sha256 -days $DAYS \
    -subj "/C=CN/O=Test Org/CN=$name" "$@" -out "$name.pem"
}
rsa_cert rsa_enc "${KU_ENC[@]}"
rsa_cert rsa_other "${KU_ENC[@]}"
rsa_cert rsa_sign "${KU_SIGN[@]}"
rsa_cert rsa_noku "${KU_NONE[@]}"
rsa_cert rsa_noski "${KU_NOSKI[@]}"
for n in rsa_enc rsa_other; do
  cp "$work/$n.key" "$n.key"
  openssl pkcs12 -export -inkey "$n.key" -in "$n.pem" -passout $PASS -out "$n.p12"
done

enc() { # out in cipher-and-options...
  local out=$1 in=$2; shift 2
  openssl cms -encrypt -binary "$@" -in "$in" -outform DER -out "$out" rsa_enc.pem
}
enc rsa_env_des3.der plain.bin -keyid -des3
enc rsa_env_rc4.der plain.bin -keyid -rc4 "${LEG[@]}"
enc rsa_env_des3_big.der big.bin -keyid -des3
enc rsa_env_rc4_big.der big.bin -keyid -rc4 "${LEG[@]}"
enc rsa_env_des3_big_stream.ber big.bin -keyid -des3 -stream
enc rsa_env_rc4_big_stream.ber big.bin -keyid -rc4 -stream "${LEG[@]}"
enc rsa_env_aes128.der plain.bin -keyid -aes128
enc rsa_env_issuerserial.der plain.bin -des3
openssl cms -encrypt -binary -keyid -des3 -in plain.bin -outform DER -out rsa_env_2recips.der \
  rsa_enc.pem rsa_other.pem

# The CLI reads every RSA envelope back.
for f in rsa_env_*; do
  openssl cms -decrypt "${LEG[@]}" -inform DER -in "$f" -recip rsa_enc.pem -inkey rsa_enc.key \
    -out "$work/out"
  case $f in *big*) cmp "$work/out" big.bin ;; *) cmp "$work/out" plain.bin ;; esac
done
# The streamed ones hold chunks.
for f in rsa_env_*_stream.ber; do
  [ "$(openssl asn1parse -inform DER -in "$f" | grep -c 'OCTET STRING')" -gt 3 ]
done

# ---- SM2 ----
sm2_cert() { # name extension-options...
  local name=$1; shift
  openssl genpkey -algorithm SM2 -out "$work/$name.key"
  openssl req -new -x509 -key "$work/$name.key" -sm3 -sigopt $DI -days $DAYS \
    -subj "/C=CN/O=Test Org/CN=$name" "$@" -out "$name.pem"
}
# sm2_container name: the key container of the name's key and certificate under PIN, built
# without the code under test (X9.63 KDF with SM3 over the PIN gives IV || key; SM4-CBC
# encrypts the raw private key d).
sm2_container() {
  openssl pkey -in "$work/$1.key" -outform DER | openssl asn1parse -inform DER |
    awk -F: '/OCTET STRING/{print $NF; exit}' | xxd -r -p > "$work/$1.d.bin"
  [ "$(stat -c %s "$work/$1.d.bin")" -eq 32 ]
  local K
  K=$(openssl kdf -keylen 32 -kdfopt digest:SM3 -kdfopt secret:$PIN X963KDF | tr -d ':\n')
  openssl enc -sm4-cbc -K "$(echo "$K" | cut -c33-64)" -iv "$(echo "$K" | cut -c1-32)" \
    -in "$work/$1.d.bin" -out "$work/$1.encd.bin"
  openssl x509 -in "$1.pem" -outform DER -out "$work/$1.der"
  printf 'asn1=SEQUENCE:pfx\n[pfx]\nversion=INTEGER:1\npriv=SEQUENCE:priv\npub=SEQUENCE:pub\n[priv]\nid=OID:1.2.156.10197.6.1.4.2.1\nalg=OID:1.2.156.10197.1.104\nkey=FORMAT:HEX,OCTETSTRING:%s\n[pub]\nid=OID:1.2.156.10197.6.1.4.2.1\ncert=FORMAT:HEX,OCTETSTRING:%s\n' \
    "$(xxd -p "$work/$1.encd.bin" | tr -d '\n')" "$(xxd -p "$work/$1.der" | tr -d '\n')" \
    > "$work/$1.cnf"
  openssl asn1parse -genconf "$work/$1.cnf" -out "$work/$1_container.der" -noout
  openssl base64 -in "$work/$1_container.der" -out "$1_container.b64"
}
sm2_cert sm2_enc "${KU_ENC[@]}"
sm2_cert sm2_other "${KU_ENC[@]}"
sm2_cert sm2_sign "${KU_SIGN[@]}"
sm2_cert sm2_noku "${KU_NONE[@]}"
cp "$work/sm2_enc.key" sm2_enc.key
sm2_container sm2_enc
sm2_container sm2_other

hex() { xxd -p "$1" | tr -d '\n'; }
ski=$(openssl x509 -in sm2_enc.pem -noout -ext subjectKeyIdentifier | tail -1 | tr -d ' :\n')

# sm2_envelope plain-file form content-kind out: one envelope to sm2_enc.
sm2_envelope() {
  local plain=$1 form=$2 kind=$3 out=$4
  head -c 16 /dev/urandom > "$work/key.bin"
  head -c 16 /dev/urandom > "$work/iv.bin"
  openssl pkeyutl -encrypt -certin -inkey sm2_enc.pem -in "$work/key.bin" -out "$work/ek.der"
  openssl enc -sm4-cbc -K "$(hex "$work/key.bin")" -iv "$(hex "$work/iv.bin")" -in "$plain" \
    -out "$work/ct.bin"
  if [ "$form" = 0x20000 ]; then
    cp "$work/ek.der" "$work/ek.bin"
  else
    # SM2Cipher { INTEGER X, INTEGER Y, OCTET STRING C3, OCTET STRING C2 } to X || Y || C2 || C3,
    # X and Y left-padded to 32 bytes.
    openssl asn1parse -inform DER -in "$work/ek.der" | awk -F: '
      /INTEGER/ { v = $NF; while (length(v) < 64) v = "0" v; xy = xy v }
      /OCTET STRING/ { sub(/.*\[HEX DUMP\]:/, ""); os[++n] = $0 }
      END { printf "%s%s%s", xy, os[2], os[1] }' | xxd -r -p > "$work/ek.bin"
    [ "$(stat -c %s "$work/ek.bin")" -eq 112 ]
  fi
  local ct
  if [ "$kind" = chunked ]; then
    ct="IMPLICIT:0,SEQUENCE:chunks"
    head -c 1000 "$work/ct.bin" > "$work/c1"
    tail -c +1001 "$work/ct.bin" | head -c 16000 > "$work/c2"
    tail -c +17001 "$work/ct.bin" > "$work/c3"
  else
    ct="IMPLICIT:0,FORMAT:HEX,OCTETSTRING:$(hex "$work/ct.bin")"
  fi
  cat > "$work/env.cnf" <<EOF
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
ek=FORMAT:HEX,OCTETSTRING:$(hex "$work/ek.bin")
[kea]
oid=OID:1.2.156.10197.1.301.3
param=NULL
[eci]
type=OID:1.2.156.10197.6.1.4.2.1
cea=SEQUENCE:cea
ct=$ct
[cea]
oid=OID:1.2.156.10197.1.104
iv=FORMAT:HEX,OCTETSTRING:$(hex "$work/iv.bin")
EOF
  if [ "$kind" = chunked ]; then
    printf '[chunks]\nc1=FORMAT:HEX,OCTETSTRING:%s\nc2=FORMAT:HEX,OCTETSTRING:%s\nc3=FORMAT:HEX,OCTETSTRING:%s\n' \
      "$(hex "$work/c1")" "$(hex "$work/c2")" "$(hex "$work/c3")" >> "$work/env.cnf"
  fi
  openssl asn1parse -genconf "$work/env.cnf" -out "$out" -noout
  # Its pieces open with the CLI.
  openssl pkeyutl -decrypt -inkey sm2_enc.key -in "$work/ek.der" | cmp - "$work/key.bin"
  openssl enc -d -sm4-cbc -K "$(hex "$work/key.bin")" -iv "$(hex "$work/iv.bin")" \
    -in "$work/ct.bin" | cmp - "$plain"
}
for form in 0x10000 0x20000; do
  sm2_envelope plain.bin $form whole sm2_env_$form.der
  sm2_envelope big.bin $form whole sm2_env_big_$form.der
done
sm2_envelope big.bin 0x20000 chunked sm2_env_big_chunked_0x20000.ber
echo "envelope fixtures: ok"
