#!/usr/bin/env bash
# Makes the certificate fixtures of the toolkit's certificate tests with the stock openssl CLI
# (3.0) and python3 (two byte splices), and writes the CLI's own answers about them (names,
# key identifiers, validity, verification verdicts) to oracle.txt, which the tests compare with.
#
# Rerun: tests/dururive/data/certs/make_fixtures.sh
# It rewrites rsa/, sm2/ and oracle.txt in this folder (new keys each time) and needs nothing
# but openssl, python3 and date. Validity ends lie far ahead (2099 and later), so that the tests
# do not start failing as time passes; the expired and not-yet-valid certificates carry fixed
# dates (2020 and 2100).
set -euo pipefail
cd "$(dirname "$0")"
here=$(pwd)
rm -rf rsa sm2 oracle.txt
mkdir rsa sm2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

DI=distid:1234567812345678
FAR=36500   # days
ORACLE=$here/oracle.txt
: > "$ORACLE"

# oracle <key> <file> <value>: one line of the oracle file.
oracle() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >> "$ORACLE"; }
nameopt=sep_comma_plus_space,dn_rev,sname,utf8
# names <dir/file.pem>: subject and issuer text as the CLI prints them, entries of a
# multi-valued RDN separated by ", " like all others.
names() {
  oracle subject "$1" "$(openssl x509 -in "$here/$1" -noout -subject -nameopt $nameopt | sed 's/^subject=//; s/ + /, /g')"
  oracle issuer "$1" "$(openssl x509 -in "$here/$1" -noout -issuer -nameopt $nameopt | sed 's/^issuer=//; s/ + /, /g')"
}
skid() { oracle skid "$1" "$(openssl x509 -in "$here/$1" -noout -ext subjectKeyIdentifier | tail -1 | tr -d ' :')"; }
validity() {
  oracle notbefore "$1" "$(date -u -d "$(openssl x509 -in "$here/$1" -noout -startdate | cut -d= -f2)" +%s)"
  oracle notafter "$1" "$(date -u -d "$(openssl x509 -in "$here/$1" -noout -enddate | cut -d= -f2)" +%s)"
}
# verdict <name> <openssl verify arguments...>: "OK" or the CLI's error number.
verdict() {
  local name=$1 out; shift
  out=$(openssl verify "$@" 2>&1 || true)
  if grep -q ': OK$' <<<"$out"; then oracle verify "$name" OK
  else oracle verify "$name" "$(grep -o 'error [0-9]*' <<<"$out" | head -1 | cut -d' ' -f2)"; fi
}

python_splice() { python3 - "$@" <<'EOF'
# Replaces one OID TLV inside a DER structure and re-encodes the definite lengths around it.
#   splice <in> <out> <path> <old oid hex> <new oid hex>
# path: element indexes from the outermost SEQUENCE down to the OID (e.g. "0" = first element
# of the outer SEQUENCE, "1.0" = first element of its second element).
import sys
src, dst, path, old, new = sys.argv[1:6]
data = open(src, 'rb').read()
old, new = bytes.fromhex(old), bytes.fromhex(new)

def header(buf, at):
    tag, first = buf[at], buf[at + 1]
    if first < 0x80:
        return tag, 2, first
    n = first & 0x7F
    return tag, 2 + n, int.from_bytes(buf[at + 2:at + 2 + n], 'big')

def length_octets(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([0x80 | len(body)]) + body

def rebuild(buf, at, indexes):
    tag, hl, ln = header(buf, at)
    if not indexes:
        assert buf[at:at + hl + ln] == old, 'unexpected OID'
        return new
    content = buf[at + hl:at + hl + ln]
    pos, parts = 0, []
    for i in range(indexes[0] + 1):
        _, chl, cln = header(content, pos)
        if i == indexes[0]:
            parts.append(content[:pos])
            parts.append(rebuild(content, pos, indexes[1:]))
            parts.append(content[pos + chl + cln:])
        pos += chl + cln
    body = b''.join(parts)
    return bytes([tag]) + length_octets(len(body)) + body

out = rebuild(data, 0, [int(i) for i in path.split('.')])
open(dst, 'wb').write(out)
EOF
}
OID_SIGNED=06092A864886F70D010702
OID_DATA=06092A864886F70D010701
OID_SM_SIGNED=060A2A811CCF550601040202
OID_SM_DATA=060A2A811CCF550601040201

# ---------------------------------------------------------------- SM2 (sm2/)
cd "$work"
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nsubjectKeyIdentifier=hash\n' > ext_sign.cnf
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,keyEncipherment\nsubjectKeyIdentifier=hash\n' > ext_enc.cnf
printf 'basicConstraints=CA:FALSE\nsubjectKeyIdentifier=hash\n' > ext_noku.cnf
printf 'basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n' > ext_int.cnf

S=$here/sm2
openssl genpkey -algorithm SM2 -out $S/ca.key
openssl req -new -x509 -key $S/ca.key -sm3 -sigopt $DI -days $FAR \
  -subj "/C=CN/O=Test Org/OU=Test CA/CN=SM2 Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -addext "subjectKeyIdentifier=hash" -out $S/ca.pem
# sm2ee <name> <ext file> <serial> <issuer name>: an end-entity (or intermediate) certificate.
sm2ee() {
  openssl genpkey -algorithm SM2 -out $S/$1.key
  openssl req -new -key $S/$1.key -sm3 -sigopt $DI -subj "/C=CN/O=Test Org/OU=Users/CN=$1" -out $1.csr
  openssl x509 -req -in $1.csr -vfyopt $DI -CA $S/$4.pem -CAkey $S/$4.key -sm3 -sigopt $DI \
    -set_serial $3 -days $FAR -extfile $2 -out $S/$1.pem
}
sm2ee sign ext_sign.cnf 0x1001 ca
sm2ee enc ext_enc.cnf 0x80AB ca
sm2ee noku ext_noku.cnf 0x1003 ca
# Three levels: ca -> int -> leaf.
sm2ee int ext_int.cnf 0x2001 ca
sm2ee leaf ext_sign.cnf 0x2002 int
for n in ca sign enc noku int leaf; do openssl x509 -in $S/$n.pem -outform DER -out $S/$n.der; done
openssl crl2pkcs7 -nocrl -certfile $S/ca.pem -outform DER -out $S/root.p7b
openssl crl2pkcs7 -nocrl -certfile $S/int.pem -outform DER -out int.p7b
python_splice int.p7b $S/int_smtype.p7b 0 $OID_SIGNED $OID_SM_SIGNED
openssl pkcs12 -export -inkey $S/sign.key -in $S/sign.pem -passout pass:test123 -out $S/sign.p12

cd "$here"
for n in ca sign enc noku int leaf; do names sm2/$n.pem; skid sm2/$n.pem; done
verdict sm2/sign.pem -vfyopt $DI -CAfile sm2/ca.pem sm2/sign.pem
verdict sm2/sign.pem-without-id -CAfile sm2/ca.pem sm2/sign.pem
verdict sm2/int.pem -vfyopt $DI -CAfile sm2/ca.pem sm2/int.pem
verdict sm2/leaf.pem-partial -vfyopt $DI -partial_chain -CAfile sm2/int.pem sm2/leaf.pem

# ---------------------------------------------------------------- RSA (rsa/)
R=$here/rsa
cd "$work"
openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out $R/ca.key
openssl req -new -x509 -key $R/ca.key -sha256 -days $FAR -subj "/C=CN/O=Test Org/OU=Test CA/CN=RSA Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out $R/ca.pem
mkdir -p db/new; : > db/index.txt; echo 1000 > db/serial; echo 1000 > db/crlnumber
cat > ca.cnf <<EOF
[ca]
default_ca = c
[c]
database = ./db/index.txt
new_certs_dir = ./db/new
serial = ./db/serial
crlnumber = ./db/crlnumber
certificate = $R/ca.pem
private_key = $R/ca.key
default_md = sha256
default_days = $FAR
default_crl_days = 30
policy = p
unique_subject = no
[p]
countryName = optional
organizationName = optional
organizationalUnitName = optional
commonName = supplied
[ku_sign]
keyUsage = critical,digitalSignature
subjectKeyIdentifier = hash
[ku_enc]
keyUsage = critical,keyEncipherment
subjectKeyIdentifier = hash
[ku_both]
keyUsage = critical,digitalSignature,keyEncipherment
subjectKeyIdentifier = hash
[ku_none]
subjectKeyIdentifier = hash
[ku_decipher]
keyUsage = critical,digitalSignature,keyAgreement,decipherOnly
subjectKeyIdentifier = hash
[no_ski]
keyUsage = critical,digitalSignature,keyEncipherment
subjectKeyIdentifier = none
authorityKeyIdentifier = none
EOF
rsaee() { n=$1 e=$2; shift 2
  openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out $R/$n.key
  openssl req -new -key $R/$n.key -subj "/C=CN/O=Test Org/OU=Users/CN=$n" -out $n.csr
  openssl ca -batch -config ca.cnf -extensions $e -in $n.csr -out $R/$n.pem -notext "$@" 2>/dev/null
  openssl x509 -in $R/$n.pem -outform DER -out $R/$n.der; }
rsaee sign ku_sign; rsaee enc ku_enc; rsaee both ku_both; rsaee noku ku_none; rsaee noski no_ski
rsaee decipher ku_decipher
rsaee expired ku_both -startdate 20200101000000Z -enddate 20210101000000Z
rsaee notyet ku_both -startdate 21000101000000Z -enddate 21010101000000Z
rsaee gentime ku_both -startdate 20240229120000Z -enddate 20510101000000Z   # notAfter is GeneralizedTime
rsaee dsttime ku_both -startdate 20120701120000Z -enddate 20990715120000Z   # both ends in summer
openssl x509 -in $R/ca.pem -outform DER -out $R/ca.der
for s in 0 0x80 0x7F 0x80AB -5; do
  openssl x509 -req -in both.csr -CA $R/ca.pem -CAkey $R/ca.key -set_serial $s -days $FAR -out $R/serial_$s.pem 2>/dev/null
done
# Extensions that are not what they claim to be (written as raw DER values).
ext_cert() { # name extension-line
  printf '%s\n' "$2" > $1.cnf
  openssl x509 -req -in both.csr -CA $R/ca.pem -CAkey $R/ca.key -set_serial 0x3001 -days $FAR -extfile $1.cnf -out $R/$1.pem 2>/dev/null
}
long=$(for i in $(seq 1 130); do printf '%02X:' $i; done); long=${long%:}
ext_cert skid_long "subjectKeyIdentifier=$long"
ext_cert skid_notoctets "subjectKeyIdentifier=DER:02:01:05"
ext_cert ku_invalid "keyUsage=DER:05:00"
# Signature algorithms: self-signed with several digests.
for md in md5 sha1 sha224 sha512; do
  openssl req -new -x509 -key $R/ca.key -$md -days $FAR -subj /CN=x -out $R/alg_$md.pem
done
# A UTF-8 name with a multi-valued RDN.
openssl req -new -x509 -key $R/ca.key -days $FAR -utf8 -multivalue-rdn \
  -subj "/C=CN/O=Org, Inc./OU=测试/CN=张三+emailAddress=z@x.cn" -out $R/dn_utf8.pem
# Revocation: enc is revoked.
openssl ca -config ca.cnf -revoke $R/enc.pem -crl_reason keyCompromise 2>/dev/null
openssl ca -config ca.cnf -gencrl -out $R/crl.pem 2>/dev/null
openssl crl -in $R/crl.pem -outform DER -out $R/crl.der
# Bundles.
openssl crl2pkcs7 -nocrl -certfile $R/ca.pem -outform DER -out $R/root.p7b
openssl crl2pkcs7 -nocrl -outform DER -out $R/empty.p7b
python_splice $R/root.p7b $R/root_smtype.p7b 0 $OID_SIGNED $OID_SM_SIGNED
# PKCS#12 files.
P=pass:test123
openssl pkcs12 -export -inkey $R/both.key -in $R/both.pem -certfile $R/ca.pem -passout $P -out $R/both.p12
openssl pkcs12 -export -inkey $R/both.key -in $R/both.pem -passout $P -keypbe PBE-SHA1-3DES \
  -certpbe PBE-SHA1-3DES -macalg sha1 -out $R/both_3des.p12
openssl pkcs12 -export -legacy -inkey $R/both.key -in $R/both.pem -passout $P -out $R/both_rc2.p12
openssl pkcs12 -export -inkey $R/both.key -in $R/both.pem -passout pass: -out $R/both_emptypw.p12
openssl pkcs12 -export -inkey $R/both.key -in $R/both.pem -passout $P -nomac -out $R/both_nomac.p12
python_splice $R/both_3des.p12 $R/both_smdata.p12 1.0 $OID_DATA $OID_SM_DATA

cd "$here"
for n in ca sign enc both noku noski expired notyet gentime dsttime dn_utf8 skid_long; do names rsa/$n.pem; done
for n in ca sign enc both noku decipher skid_long; do skid rsa/$n.pem; done
for n in expired notyet gentime dsttime both; do validity rsa/$n.pem; done
verdict rsa/both.pem -CAfile rsa/ca.pem rsa/both.pem
verdict rsa/expired.pem -CAfile rsa/ca.pem rsa/expired.pem
verdict rsa/notyet.pem -CAfile rsa/ca.pem rsa/notyet.pem
verdict rsa/both.pem-sm2-ca -CAfile sm2/ca.pem rsa/both.pem
verdict rsa/enc.pem-crl -crl_check -CRLfile rsa/crl.pem -CAfile rsa/ca.pem rsa/enc.pem
verdict rsa/both.pem-crl -crl_check -CRLfile rsa/crl.pem -CAfile rsa/ca.pem rsa/both.pem
echo "fixtures written to $here"
