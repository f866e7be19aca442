#!/usr/bin/env bash
# Makes the fixtures of the PKCS#7 SignedData tests with the stock openssl 3 command line tool,
# plus python3 for the SM2 messages (the tool cannot sign SignedData with SM2) and for two byte
# splices. Rerun from anywhere with
#   tests/dururive/data/signeddata/make_fixtures.sh
# and commit the files it writes into this folder. Keys and signatures are new on each run;
# the tests read expected values from the files, not from the test code. Certificates are valid
# for 100 years from the day they are made.
#
# Files:
#   sm2_ca.pem, sm2_sign.{pem,der,key}  SM2 CA and signer (SM3, identity 1234567812345678)
#   sm2_sign.d.bin, sm2_sign.xy.bin     the signer's raw private key d and public X || Y
#   msg.bin                             the 15-byte SM2 message
#   msg.sig_z.der                       SM2Q1 of msg.bin with Z (pkeyutl -rawin -digest sm3)
#   msg.sig_noz.der                     SM2Q1 of SM3(msg.bin) without Z
#   msg.sig_shortr.der                  SM2Q1 with Z whose r is 31 bytes (found by re-signing)
#   sm2_{att,det}_{0x100,0x200,0x400}.der  SignedData around msg.sig_z.der in the three SM2
#                                       signature forms, attached and detached
#   sm2_att_0x400_shortr.der            attached 0x400 around msg.sig_shortr.der
#   sm2_att_0x200_padded.der            attached 0x200 around msg.sig_shortr.der with r written
#                                       as 32 bytes with its leading zero (the older encoding)
#   rsa_sign.{pem,der,key}              self-signed RSA 2048 signer
#   data.txt                            the 18-byte RSA content
#   rsa_{att,det}_noattr.der, rsa_det_attr.der   smime -sign -binary [-nodetach] [-noattr] -md sha256
#   cms_{att,det}_noattr.der            cms -sign -binary [-nodetach] -noattr -md sha1
#   <rsa message>.sig.bin               the signature OCTET STRING's value, cut at asn1parse's offsets
#   <attached rsa message>.content.txt  "offset length" of the content's value, from asn1parse
#   rsa_det_attr.signedattrs.der        the whole signed-attributes [0] TLV, cut likewise
#   rsa_det_emptydigestalg.der          rsa_det_noattr.der with the SignerInfo's digestAlgorithm
#                                       replaced by an empty SEQUENCE (30 00), lengths rebuilt
set -euo pipefail
cd "$(dirname "$0")"
DI=distid:1234567812345678
DAYS=36500
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- SM2 ----
openssl genpkey -algorithm SM2 -out "$work/ca.key"
openssl req -new -x509 -key "$work/ca.key" -sm3 -sigopt $DI -days $DAYS \
  -subj "/C=CN/O=Test Org/OU=Test CA/CN=SM2 Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out sm2_ca.pem
openssl genpkey -algorithm SM2 -out sm2_sign.key
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n' > "$work/ee.cnf"
openssl req -new -key sm2_sign.key -sm3 -sigopt $DI -subj "/C=CN/O=Test Org/OU=Users/CN=sign" \
  -out "$work/sign.csr"
openssl x509 -req -in "$work/sign.csr" -vfyopt $DI -CA sm2_ca.pem -CAkey "$work/ca.key" -sm3 \
  -sigopt $DI -set_serial 0x80AB -days $DAYS -extfile "$work/ee.cnf" -out sm2_sign.pem
openssl x509 -in sm2_sign.pem -outform DER -out sm2_sign.der
openssl pkey -in sm2_sign.key -outform DER | openssl asn1parse -inform DER |
  awk -F: '/OCTET STRING/{print $NF; exit}' | xxd -r -p > sm2_sign.d.bin
[ "$(stat -c %s sm2_sign.d.bin)" -eq 32 ] || { echo "d is not 32 bytes" >&2; exit 1; }
openssl pkey -in sm2_sign.key -pubout -outform DER | tail -c 64 > sm2_sign.xy.bin

printf 'hello SM2 world' > msg.bin
openssl pkeyutl -sign -rawin -digest sm3 -inkey sm2_sign.key -pkeyopt $DI -in msg.bin \
  -out msg.sig_z.der
openssl dgst -sm3 -binary msg.bin > "$work/msg.sm3"
openssl pkeyutl -sign -inkey sm2_sign.key -in "$work/msg.sm3" -out msg.sig_noz.der
openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt $DI -certin -inkey sm2_sign.pem -in msg.bin \
  -sigfile msg.sig_z.der
openssl pkeyutl -verify -certin -inkey sm2_sign.pem -in "$work/msg.sm3" -sigfile msg.sig_noz.der

# A signature whose r has 31 bytes (about 1 in 256 signatures).
found=0
for _ in $(seq 1 5000); do
  openssl pkeyutl -sign -rawin -digest sm3 -inkey sm2_sign.key -pkeyopt $DI -in msg.bin \
    -out "$work/s.der"
  if openssl asn1parse -inform DER -in "$work/s.der" | sed -n 2p | grep -q 'l= *31 prim: INTEGER'; then
    cp "$work/s.der" msg.sig_shortr.der; found=1; break
  fi
done
[ $found -eq 1 ] || { echo "no signature with a 31-byte r" >&2; exit 1; }
openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt $DI -certin -inkey sm2_sign.pem -in msg.bin \
  -sigfile msg.sig_shortr.der

# sm2msg cert.der content sm2q1.der form attached out [pad]: SignedData in the toolkit's SM2
# layout; form 0x100 = r, s INTEGERs in the SignerInfo, 0x200 = SEQUENCE { r, s },
# 0x400 = OCTET STRING { SM2Q1 }. With pad, r and s are written as 32 bytes as they stand.
cat > "$work/sm2msg.py" <<'PY'
import sys

def ln(n):
    if n < 128: return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, 'big'); return bytes([0x80 | len(b)]) + b
def tlv(t, v): return bytes([t]) + ln(len(v)) + v
def parse(d, i):  # one TLV at i -> (tag, value start, value end)
    t = d[i]; n = d[i + 1]; i += 2
    if n & 0x80:
        k = n & 0x7f; n = int.from_bytes(d[i:i + k], 'big'); i += k
    return t, i, i + n
def children(d, s, e):
    out = []
    while s < e:
        t, vs, ve = parse(d, s); out.append((t, s, vs, ve)); s = ve
    return out
def oid(dotted):
    a = [int(x) for x in dotted.split('.')]; out = bytes([a[0] * 40 + a[1]])
    for x in a[2:]:
        b = [x & 0x7f]; x >>= 7
        while x: b.insert(0, 0x80 | (x & 0x7f)); x >>= 7
        out += bytes(b)
    return tlv(6, out)

cert, content, q1 = (open(p, 'rb').read() for p in sys.argv[1:4])
form, attached, out = int(sys.argv[4], 16), sys.argv[5] == '1', sys.argv[6]
pad = len(sys.argv) > 7
_, cs, ce = parse(cert, 0)
_, ts, te = parse(cert, cs)  # TBSCertificate
f = children(cert, ts, te)
if f[0][0] == 0xa0: f = f[1:]  # version
serial = cert[f[0][1]:f[0][3]]; issuer = cert[f[2][1]:f[2][3]]
_, qs, qe = parse(q1, 0)
(rt, r0, rs, re_), (st, s0, ss, se) = children(q1, qs, qe)
r, s = q1[r0:re_], q1[s0:se]
if pad:
    def padded(v):
        v = v.lstrip(b'\0') or b'\0'; v = v.rjust(32, b'\0')
        return tlv(2, (b'\0' if v[0] & 0x80 else b'') + v)
    r, s = padded(q1[rs:re_]), padded(q1[ss:se])
sm3 = tlv(0x30, oid('1.2.156.10197.1.401') + b'\x05\x00')
ci = oid('1.2.156.10197.6.1.4.2.1') + (tlv(0xa0, tlv(4, content)) if attached else b'')
if form == 0x100: sig = r + s
elif form == 0x200: sig = tlv(0x30, r + s)
else: sig = tlv(4, tlv(0x30, r + s))
si = tlv(0x30, tlv(2, b'\1') + tlv(0x30, issuer + serial) + sm3 +
         tlv(0x30, oid('1.2.156.10197.1.301.1') + b'\x05\x00') + sig)
sd = tlv(0x30, tlv(2, b'\1') + tlv(0x31, sm3) + tlv(0x30, ci) + tlv(0xa0, cert) + tlv(0x31, si))
open(out, 'wb').write(tlv(0x30, oid('1.2.156.10197.6.1.4.2.2') + tlv(0xa0, sd)))
PY
for form in 0x100 0x200 0x400; do
  python3 "$work/sm2msg.py" sm2_sign.der msg.bin msg.sig_z.der $form 1 sm2_att_$form.der
  python3 "$work/sm2msg.py" sm2_sign.der msg.bin msg.sig_z.der $form 0 sm2_det_$form.der
done
python3 "$work/sm2msg.py" sm2_sign.der msg.bin msg.sig_shortr.der 0x400 1 sm2_att_0x400_shortr.der
python3 "$work/sm2msg.py" sm2_sign.der msg.bin msg.sig_shortr.der 0x200 1 sm2_att_0x200_padded.der pad
for f in sm2_*_0x*.der; do openssl asn1parse -inform DER -in "$f" > /dev/null; done

# ---- RSA ----
openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa_sign.key -sha256 -days $DAYS \
  -subj "/C=CN/O=Test Org/OU=Users/CN=rsa sign" -addext "keyUsage=critical,digitalSignature" \
  -out rsa_sign.pem
openssl x509 -in rsa_sign.pem -outform DER -out rsa_sign.der
printf 'data to be signed\n' > data.txt
S="-binary -signer rsa_sign.pem -inkey rsa_sign.key -in data.txt -outform DER"
openssl smime -sign $S -nodetach -noattr -md sha256 -out rsa_att_noattr.der
openssl smime -sign $S -noattr -md sha256 -out rsa_det_noattr.der
openssl smime -sign $S -md sha256 -out rsa_det_attr.der
openssl cms -sign $S -nodetach -noattr -md sha1 -out cms_att_noattr.der
openssl cms -sign $S -noattr -md sha1 -out cms_det_noattr.der

# cut file asn1parse-line out [whole]: the value (or with whole the TLV) of one parsed element.
cut() {
  local off hl l
  off=$(echo "$2" | sed 's/^ *\([0-9]*\):.*/\1/')
  hl=$(echo "$2" | sed 's/.*hl= *\([0-9]*\).*/\1/')
  l=$(echo "$2" | sed 's/.* l= *\([0-9]*\).*/\1/')
  if [ -n "${4:-}" ]; then
    dd if="$1" of="$3" bs=1 skip="$off" count=$((hl + l)) status=none
  else
    dd if="$1" of="$3" bs=1 skip=$((off + hl)) count="$l" status=none
  fi
}
for m in rsa_att_noattr rsa_det_noattr rsa_det_attr cms_att_noattr cms_det_noattr; do
  p=$(openssl asn1parse -inform DER -in $m.der)
  cut $m.der "$(echo "$p" | grep ':d=5 ' | grep 'OCTET STRING' | tail -n 1)" $m.sig.bin
  cut $m.der "$(echo "$p" | grep ':d=3 ' | grep 'cont \[ 0 \]')" "$work/cert.der"
  cmp "$work/cert.der" rsa_sign.der
  openssl x509 -in rsa_sign.pem -pubkey -noout > "$work/pub.pem"
  md=sha256; case $m in cms_*) md=sha1 ;; esac
  case $m in
    *_noattr) openssl dgst -$md -verify "$work/pub.pem" -signature $m.sig.bin data.txt ;;
  esac
  case $m in
    *_att_*)
      line=$(echo "$p" | grep ':d=5 ' | grep 'OCTET STRING' | head -n 1)
      off=$(echo "$line" | sed 's/^ *\([0-9]*\):.*/\1/')
      hl=$(echo "$line" | sed 's/.*hl= *\([0-9]*\).*/\1/')
      l=$(echo "$line" | sed 's/.* l= *\([0-9]*\).*/\1/')
      echo "$((off + hl)) $l" > $m.content.txt
      cut $m.der "$line" "$work/content.bin"; cmp "$work/content.bin" data.txt ;;
  esac
done
cut rsa_det_attr.der "$(openssl asn1parse -inform DER -in rsa_det_attr.der | grep ':d=5 ' |
  grep 'cont \[ 0 \]')" rsa_det_attr.signedattrs.der whole

python3 - rsa_det_noattr.der rsa_det_emptydigestalg.der <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
old = bytes.fromhex('300d06096086480165030402010500')
# The SignerInfo's digestAlgorithm: the last occurrence (the first is in digestAlgorithms).
i = d.rindex(old)
def ln(n):
    if n < 128: return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, 'big'); return bytes([0x80 | len(b)]) + b
def rebuild(d, i, old, new):  # replace d[i:i+len(old)] and fix every enclosing length
    def walk(s, e):
        out = b''
        while s < e:
            t = d[s]; n = d[s + 1]; h = 2
            if n & 0x80:
                k = n & 0x7f; n = int.from_bytes(d[s + 2:s + 2 + k], 'big'); h += k
            vs, ve = s + h, s + h + n
            if s == i: out += new
            elif vs <= i < ve:
                v = walk(vs, ve); out += bytes([t]) + ln(len(v)) + v
            else: out += d[s:ve]
            s = ve
        return out
    return walk(0, len(d))
open(sys.argv[2], 'wb').write(rebuild(d, i, old, b'\x30\x00'))
PY
openssl asn1parse -inform DER -in rsa_det_emptydigestalg.der > /dev/null
echo "fixtures written"
