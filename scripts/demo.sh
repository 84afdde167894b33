#!/usr/bin/env bash
# demo.sh <build-dir>: a short demonstration of what the build can do so far.
set -euo pipefail
bin="$1/bin"
echo "Built deliverables in $bin:"
ls "$bin" | grep -E '^lib(VEK|Dolv)[A-Za-z0-9]*\.so$|^(softkey|Dolv[A-Za-z]+|DisplayRecorder)$' || true
echo
echo "libVEKInterface64 exports $(nm -D --defined-only "$bin/libVEKInterface64.so" | wc -l) Win32-style names."

# Sign a sample text through the XQSA_ interface with a demonstration device of
# the software key, made on first run under the build tree (or in $VEK_SOFTKEY_DIR),
# and check the signature with the openssl command.
if [ -x "$bin/vek_sign_demo" ] && [ -x "$bin/softkey" ]; then
  echo
  export VEK_SOFTKEY_DIR="${VEK_SOFTKEY_DIR:-$(cd "$1" && pwd)/demo-softkey}"
  pin="${VEK_DEMO_PIN:-12345678}"
  if [ ! -f "$VEK_SOFTKEY_DIR/demo/token.ini" ]; then
    echo "Creating the demonstration device in $VEK_SOFTKEY_DIR"
    "$bin/softkey" init demo --pin "$pin" --label "Demonstration key" >/dev/null
    "$bin/softkey" generate demo signer --pin "$pin" --subject "CN=Demo Signer,O=Dolv Demo,C=CN" \
      --alg rsa2048 --usage sign >/dev/null
  fi
  serial=$("$bin/softkey" list | awk '/^device /{dev=$2} dev=="demo" && $1=="signer" {sub("serial=","",$2); print $2; exit}')
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # dllname is base64 of "libsoftkey.so", the library name the software key's devices answer for.
  printf '%s' '<authinfo><liblist><lib type="SKF" version="1" dllname="bGlic29mdGtleS5zbw=="><algid val="SHA256" sm2_hashalg="SM3"/></lib></liblist></authinfo>' >"$work/key.xml"
  text="Pay 100 EUR to Dolv Demo, $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  echo "Signing \"$text\" with certificate $serial (PKCS#7, SHA256, no dialog):"
  "$bin/vek_sign_demo" "$work/key.xml" "$serial" "$pin" "$text" >"$work/out.txt"
  field() { sed -n "s/^$1: //p" "$work/out.txt"; }
  field signature >"$work/signature.b64"
  echo "  signature (base64 DER): $(cat "$work/signature.b64")"
  field certificate | base64 -d >"$work/cert.der"
  echo "  certificate: $(openssl x509 -inform DER -in "$work/cert.der" -noout -subject -nameopt RFC2253 | sed 's/^subject=//'), $(field type), $(field digest)"
  base64 -d "$work/signature.b64" >"$work/signature.der"
  if openssl cms -verify -inform DER -in "$work/signature.der" -binary -noverify \
       -certfile <(openssl x509 -inform DER -in "$work/cert.der") -out "$work/content.txt" 2>"$work/verify.txt" &&
     [ "$(cat "$work/content.txt")" = "$text" ]; then
    echo "  openssl cms -verify: $(cat "$work/verify.txt"), content matches"
  else
    echo "  openssl cms -verify FAILED: $(cat "$work/verify.txt")"
    exit 1
  fi
fi
