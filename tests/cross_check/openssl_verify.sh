#!/usr/bin/env bash
# Checks with OpenSSL's tool the signatures that the Windows test made through
# CNG (signing_win32_test), each as Base64 of r||s over the file "manifest".
#   openssl_verify.sh FOLDER SOURCE_FOLDER
set -euo pipefail
folder=$1
source=$2
cd "$folder"

# r||s as Base64 -> the ASN.1 SEQUENCE of two INTEGERs that OpenSSL reads,
# built by OpenSSL itself so that none of our code is in the loop.
to_der() {
  local hex half
  hex=$(base64 -d <"$1" | od -An -v -tx1 | tr -d ' \n')
  half=$((${#hex} / 2))
  printf 'asn1=SEQUENCE:signature\n[signature]\nr=INTEGER:0x%s\ns=INTEGER:0x%s\n' \
    "${hex:0:half}" "${hex:half}" >"$1.conf"
  openssl asn1parse -genconf "$1.conf" -out "$2" -noout
}

check() {  # signature-file public-key data-file expectation
  to_der "$1" "$1.der"
  if openssl dgst -sha256 -verify "$2" -signature "$1.der" "$3" >/dev/null 2>&1; then got=valid; else got=invalid; fi
  if [[ $got != "$4" ]]; then
    echo "FAILED: OpenSSL finds $1 over $3 $got, expected $4"
    exit 1
  fi
  echo "$1 over $3: $got, as expected"
}

printf '%s' "$(cat manifest) " >manifest-changed
checked=0
for name in sec1 pkcs8 with-parameters dev padded p384; do
  case $name in
    sec1 | pkcs8 | padded) key=public.pem ;;
    with-parameters) key=with-parameters-public.pem ;;
    p384) key=p384-public.pem ;;
    dev) key=$source/keys/dev-release-public.pem ;;
  esac
  if [[ -f cng-$name.skipped ]]; then
    echo "cng-$name.sig: not made ($(cat "cng-$name.skipped"))"
    continue
  fi
  [[ -f cng-$name.sig ]] || { echo "FAILED: the Windows test wrote no cng-$name.sig"; exit 1; }
  check "cng-$name.sig" "$key" manifest valid
  check "cng-$name.sig" "$key" manifest-changed invalid
  checked=$((checked + 1))
done
echo "OpenSSL verified $checked CNG signatures"
