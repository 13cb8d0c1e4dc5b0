#!/usr/bin/env bash
# Makes key files and signatures with OpenSSL's tool, for the Windows test
# that imports and checks them through CNG (signing_win32_test).
#   openssl_sign.sh FOLDER SOURCE_FOLDER
set -euo pipefail
folder=$1
source=$2
rm -rf "$folder"
mkdir -p "$folder"
cd "$folder"
printf '%s' '{"format":1,"version":"2.0.0","publishedAt":"2024-05-01T10:00:00Z","executable":"Tessaroy.exe","launcherVersion":"1.1.0","launcherHash":"","files":[]}' >manifest
{
  openssl ecparam -name prime256v1 -genkey -noout -out sec1.pem
  openssl ec -in sec1.pem -pubout -out public.pem
  openssl pkcs8 -topk8 -nocrypt -in sec1.pem -out pkcs8.pem
  openssl ecparam -name prime256v1 -genkey -out with-parameters.pem
  openssl ec -in with-parameters.pem -pubout -out with-parameters-public.pem
  openssl ecparam -name secp384r1 -genkey -noout -out p384.pem
  openssl ec -in p384.pem -pubout -out p384-public.pem
  openssl genpkey -algorithm ed25519 -out ed25519.pem
  openssl pkey -in ed25519.pem -pubout -out ed25519-public.pem
  # OpenSSL writes the ASN.1 form; the test turns it into r||s itself.
  openssl dgst -sha256 -sign sec1.pem -out openssl-sec1.der manifest
  openssl dgst -sha256 -sign "$source/keys/dev-release-private.pem" -out openssl-dev.der manifest
  openssl dgst -sha256 -sign p384.pem -out openssl-p384.der manifest
} 2>openssl.log
echo "OpenSSL keys and signatures in $folder"
