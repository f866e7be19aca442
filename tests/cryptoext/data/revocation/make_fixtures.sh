#!/usr/bin/env bash
# Makes the certificates of the online revocation query tests with the stock openssl CLI.
# Rerun from anywhere with: tests/cryptoext/data/revocation/make_fixtures.sh
# It rewrites every file of this folder except itself; commit the outputs. Keys are fresh on
# every run, so the tests compare texts derived from names and serials, never key bytes.
#
#   root.pem                 self-signed CA, no CRL distribution points
#   ica.pem, ica.key         CA issued by root; its distribution point is an LDAP URI (its
#                            test-only key is kept so the tests can issue certificates of their own)
#   leaf_ldap_query.pem      serial 1001, URI ldap://host:389/CN=crl1,OU=CA,C=CN?attributes
#   leaf_ldap_plain.pem      serial 80AB, URI ldap://host/C=CN,OU=CA,CN=crl1 (no '?')
#   leaf_dirname.pem         serial 7F, distribution point named C=CN,O=Org,CN=crl7
#   leaf_no_dp.pem           serial 0102, no CRL distribution points extension
#   leaf_http.pem            serial 0103, an http URI only
#   leaf_long_serial.pem     36-byte serial, URI as leaf_ldap_query
#   ica_revokes_1001.crl     CRL of ica revoking serial 1001 (for the library's own check)
# All validity periods run 36500 days from the day of the run.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# run: a quiet openssl command; its messages are shown only when it fails.
run() { openssl "$@" 2>"$work/log" || { cat "$work/log" >&2; exit 1; }; }
days=36500
long_serial=0x0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021222324

cat >"$work/ext.cnf" <<'CNF'
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[ica_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
crlDistributionPoints = dp_ica

[dp_ica]
fullname = @dp_ica_names

[dp_ica_names]
URI.1 = "ldap://ldap.example.com:389/CN=crl0,OU=CA,C=CN?certificateRevocationList;binary"

[leaf_ldap_query]
basicConstraints = CA:FALSE
crlDistributionPoints = dp_query

[dp_query]
fullname = @dp_query_names

[dp_query_names]
URI.1 = "ldap://ldap.example.com:389/CN=crl1,OU=CA,C=CN?certificateRevocationList;binary"

[leaf_ldap_plain]
basicConstraints = CA:FALSE
crlDistributionPoints = dp_plain

[dp_plain]
fullname = @dp_plain_names

[dp_plain_names]
URI.1 = "ldap://ldap.example.com/C=CN,OU=CA,CN=crl1"

[leaf_dirname]
basicConstraints = CA:FALSE
crlDistributionPoints = dp_dirname

[dp_dirname]
fullname = dirName:dp_dirname_dn

[dp_dirname_dn]
C = CN
O = Org
CN = crl7

[leaf_no_dp]
basicConstraints = CA:FALSE

[leaf_http]
basicConstraints = CA:FALSE
crlDistributionPoints = dp_http

[dp_http]
fullname = @dp_http_names

[dp_http_names]
URI.1 = "http://crl.example.com/ca.crl"
CNF

run req -new -newkey rsa:2048 -nodes -keyout "$work/root.key" -out "$work/root.csr" \
  -subj "/C=CN/O=Revocation Test/CN=Revocation Test Root"
run x509 -req -in "$work/root.csr" -signkey "$work/root.key" -set_serial 0x01 -days $days \
  -sha256 -extfile "$work/ext.cnf" -extensions ca_ext -out root.pem
run req -new -newkey rsa:2048 -nodes -keyout ica.key -out "$work/ica.csr" \
  -subj "/C=CN/O=Revocation Test/CN=Revocation Test ICA"
run x509 -req -in "$work/ica.csr" -CA root.pem -CAkey "$work/root.key" -set_serial 0x0A01 \
  -days $days -sha256 -extfile "$work/ext.cnf" -extensions ica_ext -out ica.pem

run req -new -newkey rsa:2048 -nodes -keyout "$work/leaf.key" -out "$work/leaf.csr" \
  -subj "/C=CN/O=Revocation Test/CN=Revocation Test Leaf"
leaf() {  # leaf <file> <serial> <extension section>
  run x509 -req -in "$work/leaf.csr" -CA ica.pem -CAkey ica.key -set_serial "$2" \
    -days $days -sha256 -extfile "$work/ext.cnf" -extensions "$3" -out "$1"
}
leaf leaf_ldap_query.pem 0x1001 leaf_ldap_query
leaf leaf_ldap_plain.pem 0x80AB leaf_ldap_plain
leaf leaf_dirname.pem 0x7F leaf_dirname
leaf leaf_no_dp.pem 0x0102 leaf_no_dp
leaf leaf_http.pem 0x0103 leaf_http
leaf leaf_long_serial.pem $long_serial leaf_ldap_query

# The CRL: a minimal CA database holding serial 1001 as revoked.
mkdir -p "$work/db"
printf 'R\t21000101000000Z\t240101000000Z\t1001\tunknown\t/C=CN/O=Revocation Test/CN=Revocation Test Leaf\n' \
  >"$work/db/index.txt"
cat >"$work/ca.cnf" <<CNF
[ca]
default_ca = ica
[ica]
database = $work/db/index.txt
crlnumber = $work/db/crlnumber
default_md = sha256
CNF
echo 01 >"$work/db/crlnumber"
run ca -gencrl -config "$work/ca.cnf" -cert ica.pem -keyfile ica.key -crldays $days \
  -out ica_revokes_1001.crl

for f in leaf_*.pem ica.pem; do
  printf '%s: serial=%s\n' "$f" "$(openssl x509 -in "$f" -noout -serial | cut -d= -f2)"
done
