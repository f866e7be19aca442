#!/usr/bin/env bash
# Makes the seeds of sm2_pkcs1_verify_fuzz and sm2_pkcs7_verify_fuzz from the test fixtures
# (tests/dururive/data/sm2sig and .../signeddata), with the stock openssl CLI.
# Rerun from anywhere:  fuzz/corpus/make_sm2_signature_seeds.sh   (then commit what it rewrites)
#
# PKCS#1 seeds: one byte holding the signature's length, the signature, then the certificate:
# the GB/T 32918.5 example signature of "message digest" raw and as SM2Q1, and SM2Q1 with a
# short r and a short s, under the example's DER certificate; the raw one under its PEM too.
# PKCS#7 seeds: the SM2 SignedData fixtures over "hello SM2 world" in every form.
set -euo pipefail
corpus=$(cd "$(dirname "$0")" && pwd)
data=$corpus/../../tests/dururive/data
p1=$corpus/sm2_pkcs1_verify_fuzz
p7=$corpus/sm2_pkcs7_verify_fuzz
mkdir -p "$p1" "$p7"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

RS=F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA
printf 'asn1=SEQUENCE:s\n[s]\nr=INTEGER:0x%s\ns=INTEGER:0x%s\n' "${RS:0:64}" "${RS:64:64}" > "$work/s.cnf"
openssl asn1parse -genconf "$work/s.cnf" -out "$work/q1.der" -noout
echo "$RS" | xxd -r -p > "$work/rs.bin"
echo 3044021F13C7CCABC3A546693F993018BA1B4B7DDA0321AB399990B79E7CAB73472D46022100E3C7721C4FC9F238FC36FBEF5EDA133072E531B8B9B08F6EEBE12E660169F1AF |
  xxd -r -p > "$work/shortr.der"
echo 30430220530EF7A5822D85554CC27F807B4DEAED7BDC68FCED676F9B95EFB1E5E2DD0F05021F21D4011F661936508B197C9EAC5BAE83C5781337FB1A74DADD7EA670065965 |
  xxd -r -p > "$work/shorts.der"

# seed out signature certificate
seed() {
  { printf "\\x$(printf '%02x' "$(stat -c %s "$2")")"; cat "$2" "$3"; } > "$1"
}
seed "$p1/raw_der_cert" "$work/rs.bin" "$data/sm2sig/example.der"
seed "$p1/raw_pem_cert" "$work/rs.bin" "$data/sm2sig/example.pem"
seed "$p1/sm2q1" "$work/q1.der" "$data/sm2sig/example.der"
seed "$p1/sm2q1_short_r" "$work/shortr.der" "$data/sm2sig/example.der"
seed "$p1/sm2q1_short_s" "$work/shorts.der" "$data/sm2sig/example.der"

for f in "$data"/signeddata/sm2_att_*.der "$data"/signeddata/sm2_det_*.der; do
  cp "$f" "$p7/$(basename "$f" .der)"
done
