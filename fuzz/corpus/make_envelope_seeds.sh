#!/usr/bin/env bash
# Makes the fixed keys and the seeds of rsa_envelope_fuzz and sm2_envelope_fuzz with the stock
# openssl CLI: an RSA recipient's PKCS#12 file (1024-bit key, one iteration everywhere, so that
# opening it costs little per input) and an SM2 recipient's key container, both written into
# fuzz/envelope_fuzz_keys.h as Base64 text, and envelopes to them as seeds: RSA envelopes from
# openssl cms (triple DES and RC4, whole and streamed), SM2/SM4 envelopes assembled from pkeyutl,
# enc and asn1parse -genconf (each SM2 seed starts with one byte that picks the key form: even
# for the raw form 0x10000, odd for SM2Cipher 0x20000).
# Rerun from anywhere:  fuzz/corpus/make_envelope_seeds.sh   (then commit the files it rewrites)
set -euo pipefail
corpus=$(cd "$(dirname "$0")" && pwd)
rsa_seeds=$corpus/rsa_envelope_fuzz
sm2_seeds=$corpus/sm2_envelope_fuzz
header=$corpus/../envelope_fuzz_keys.h
rm -rf "$rsa_seeds" "$sm2_seeds"
mkdir -p "$rsa_seeds" "$sm2_seeds"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
LEG=(-provider legacy -provider default)
DI=distid:1234567812345678
PASSWORD=fuzz
PIN=123456
hex() { xxd -p "$1" | tr -d '\n'; }

# ---- RSA ----
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.key 2>/dev/null
openssl req -new -x509 -key rsa.key -sha256 -days 36500 -subj "/CN=rsa envelope fuzz" \
  -addext "keyUsage=critical,keyEncipherment" -addext "subjectKeyIdentifier=hash" -out rsa.pem
openssl pkcs12 -export -inkey rsa.key -in rsa.pem -passout pass:$PASSWORD -noiter -nomaciter \
  -out rsa.p12
printf 'seed plain text' > short.bin
head -c 5000 /dev/urandom > long.bin
openssl cms -encrypt -binary -keyid -des3 -in short.bin -outform DER -out "$rsa_seeds/des3" rsa.pem
openssl cms -encrypt "${LEG[@]}" -binary -keyid -rc4 -in short.bin -outform DER \
  -out "$rsa_seeds/rc4" rsa.pem
openssl cms -encrypt -binary -stream -keyid -des3 -in long.bin -outform DER \
  -out "$rsa_seeds/des3_stream" rsa.pem
openssl cms -encrypt "${LEG[@]}" -binary -stream -keyid -rc4 -in long.bin -outform DER \
  -out "$rsa_seeds/rc4_stream" rsa.pem

# ---- SM2 ----
openssl genpkey -algorithm SM2 -out sm2.key
openssl req -new -x509 -key sm2.key -sm3 -sigopt $DI -days 36500 -subj "/CN=sm2 envelope fuzz" \
  -addext "keyUsage=critical,keyEncipherment" -addext "subjectKeyIdentifier=hash" -out sm2.pem
openssl pkey -in sm2.key -outform DER | openssl asn1parse -inform DER |
  awk -F: '/OCTET STRING/{print $NF; exit}' | xxd -r -p > d.bin
K=$(openssl kdf -keylen 32 -kdfopt digest:SM3 -kdfopt secret:$PIN X963KDF | tr -d ':\n')
openssl enc -sm4-cbc -K "$(echo "$K" | cut -c33-64)" -iv "$(echo "$K" | cut -c1-32)" -in d.bin \
  -out encd.bin
openssl x509 -in sm2.pem -outform DER -out sm2.der
printf 'asn1=SEQUENCE:pfx\n[pfx]\nversion=INTEGER:1\npriv=SEQUENCE:priv\npub=SEQUENCE:pub\n[priv]\nid=OID:1.2.156.10197.6.1.4.2.1\nalg=OID:1.2.156.10197.1.104\nkey=FORMAT:HEX,OCTETSTRING:%s\n[pub]\nid=OID:1.2.156.10197.6.1.4.2.1\ncert=FORMAT:HEX,OCTETSTRING:%s\n' \
  "$(hex encd.bin)" "$(hex sm2.der)" > pfx.cnf
openssl asn1parse -genconf pfx.cnf -out container.der -noout
ski=$(openssl x509 -in sm2.pem -noout -ext subjectKeyIdentifier | tail -1 | tr -d ' :\n')

sm2_seed() { # plain form(raw|der) content(whole|chunked) out
  head -c 16 /dev/urandom > key.bin
  head -c 16 /dev/urandom > iv.bin
  openssl pkeyutl -encrypt -certin -inkey sm2.pem -in key.bin -out ek.der
  openssl enc -sm4-cbc -K "$(hex key.bin)" -iv "$(hex iv.bin)" -in "$1" -out ct.bin
  local prefix=01
  if [ "$2" = raw ]; then
    prefix=00
    openssl asn1parse -inform DER -in ek.der | awk -F: '
      /INTEGER/ { v = $NF; while (length(v) < 64) v = "0" v; xy = xy v }
      /OCTET STRING/ { sub(/.*\[HEX DUMP\]:/, ""); os[++n] = $0 }
      END { printf "%s%s%s", xy, os[2], os[1] }' | xxd -r -p > ek.bin
  else
    cp ek.der ek.bin
  fi
  local ct="IMPLICIT:0,FORMAT:HEX,OCTETSTRING:$(hex ct.bin)"
  [ "$3" = chunked ] && ct="IMPLICIT:0,SEQUENCE:chunks"
  {
    printf 'asn1=SEQUENCE:ci\n[ci]\ntype=OID:1.2.156.10197.6.1.4.2.3\ncontent=EXPLICIT:0,SEQUENCE:env\n'
    printf '[env]\nversion=INTEGER:2\nris=SET:ris\neci=SEQUENCE:eci\n[ris]\nri=SEQUENCE:ri\n'
    printf '[ri]\nversion=INTEGER:2\nrid=IMPLICIT:0,FORMAT:HEX,OCTETSTRING:%s\n' "$ski"
    printf 'kea=SEQUENCE:kea\nek=FORMAT:HEX,OCTETSTRING:%s\n' "$(hex ek.bin)"
    printf '[kea]\noid=OID:1.2.156.10197.1.301.3\nparam=NULL\n'
    printf '[eci]\ntype=OID:1.2.156.10197.6.1.4.2.1\ncea=SEQUENCE:cea\nct=%s\n' "$ct"
    printf '[cea]\noid=OID:1.2.156.10197.1.104\niv=FORMAT:HEX,OCTETSTRING:%s\n' "$(hex iv.bin)"
    if [ "$3" = chunked ]; then
      head -c 100 ct.bin > c1; tail -c +101 ct.bin > c2
      printf '[chunks]\nc1=FORMAT:HEX,OCTETSTRING:%s\nc2=FORMAT:HEX,OCTETSTRING:%s\n' \
        "$(hex c1)" "$(hex c2)"
    fi
  } > env.cnf
  openssl asn1parse -genconf env.cnf -out env.der -noout
  { printf "\\x$prefix"; cat env.der; } > "$4"
}
sm2_seed short.bin raw whole "$sm2_seeds/raw"
sm2_seed short.bin der whole "$sm2_seeds/sm2cipher"
sm2_seed long.bin der chunked "$sm2_seeds/sm2cipher_chunked"

cat > "$header" <<EOF
// The fixed keys of rsa_envelope_fuzz and sm2_envelope_fuzz, written by
// fuzz/corpus/make_envelope_seeds.sh together with the seeds, which are envelopes to these keys.
#ifndef VESK_FUZZ_ENVELOPE_FUZZ_KEYS_H
#define VESK_FUZZ_ENVELOPE_FUZZ_KEYS_H

// PKCS#12 file of the RSA recipient (Base64) and its password.
inline const char kRsaEnvelopeFuzzPfx[] = "$(base64 -w0 rsa.p12)";
inline const char kRsaEnvelopeFuzzPassword[] = "$PASSWORD";

// Key container of the SM2 recipient (Base64, as container files hold it) and its PIN.
inline const char kSm2EnvelopeFuzzContainer[] = "$(base64 -w0 container.der)";
inline const char kSm2EnvelopeFuzzPin[] = "$PIN";

#endif  // VESK_FUZZ_ENVELOPE_FUZZ_KEYS_H
EOF
echo "envelope seeds: ok"
