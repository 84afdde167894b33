#!/usr/bin/env bash
# demo.sh <build-dir>: runs the host as a user of the system runs it and does what a
# web page does, with curl, over HTTP and HTTPS: find the user's service, open the
# demonstration device, list its certificate and sign a text with no dialog; openssl
# checks both signatures. With a terminal the host keeps serving until Ctrl-C, and the
# script says how a browser's user trusts its certificate; without one (scripts, CI) it
# is stopped and the round trip's status is the exit status.
set -euo pipefail
build=$(cd "$1" && pwd)
bin="$build/bin"
demo="$build/demo-host"
export VEK_SOFTKEY_DIR="${VEK_SOFTKEY_DIR:-$build/demo-softkey}"
export VEK_TLS_DIR="${VEK_TLS_DIR:-$demo/tls}"
pin="${VEK_DEMO_PIN:-12345678}"
mkdir -p "$demo" "$VEK_TLS_DIR"
chmod 0755 "$VEK_TLS_DIR"

if [ ! -f "$VEK_SOFTKEY_DIR/demo/token.ini" ]; then
  echo "Creating the demonstration device in $VEK_SOFTKEY_DIR"
  "$bin/softkey" init demo --pin "$pin" --label "Demonstration key" >/dev/null
  "$bin/softkey" generate demo signer --pin "$pin" --subject "CN=Demo Signer,O=Dolv Demo,C=CN" \
    --alg rsa2048 --usage sign >/dev/null
fi

# The host in a process group of its own, so stopping it stops its services too.
set -m
"$bin/DolvClientHost" >"$demo/host.out" 2>&1 &
host=$!
set +m
# shellcheck disable=SC2317  # called from the traps
stop_host() { kill -- -"$host" 2>/dev/null || true; wait "$host" 2>/dev/null || true; }
trap stop_host EXIT
trap 'exit 130' INT TERM

for _ in $(seq 100); do
  grep -q '^listen 10086 success$' "$demo/host.out" && break
  if ! kill -0 "$host" 2>/dev/null; then
    if grep -q '^bind failed' "$demo/host.out"; then
      echo "Port 10086 or 10087 on 127.0.0.1 is taken (is another DolvClientHost running?):" >&2
    else
      echo "DolvClientHost did not start:" >&2
    fi
    grep -v '^listen ' "$demo/host.out" | tail -5 >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -q '^listen 10086 success$' "$demo/host.out"; then
  echo "DolvClientHost did not open port 10086 within 10 s; see $demo/host.out" >&2
  exit 1
fi
grep '^TLS certificate ' "$demo/host.out"

work=$(mktemp -d)
share=""
trap 'stop_host; rm -rf "$work" ${share:+"$share"}' EXIT
# dllname is base64 of "libsoftkey.so", the library name the software key's devices answer for.
xml='<authinfo><liblist><lib type="SKF" version="1" dllname="bGlic29mdGtleS5zbw=="><algid val="SHA256" sm2_hashalg="SM3"/></lib></liblist></authinfo>'
text="Pay 100 EUR to Dolv Demo, $(date -u +%Y-%m-%dT%H:%M:%SZ)"

# post <url> <body>: the reply's body, as a page's fetch gets it.
post() { curl -sS --max-time 20 --cacert "$VEK_TLS_DIR/localhost.crt" -H 'Content-Type: text/plain' --data-binary "$2" "$1"; }
# The value of a styled {"value": ...} reply: a string without its quotes, or a number.
value() { sed -n 's/^ *"value" : //p' | sed 's/^"//; s/"$//'; }
json() { printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g'; }

round_trip() {
  local public=$1 name=$2 service list serial signature
  service=$(post "$public" QueryService)
  echo "$name: QueryService on $public -> $service"
  [ "$(post "$service" "initialize:{\"strAlgType\": \"\", \"strAuxParam\": \"$(json "$xml")\"}" | value)" = 1 ] ||
    { echo "  initialize failed" >&2; return 1; }
  list=$(post "$service" 'getcertlist:{}' | value)
  echo "  certificate: $list"
  serial=${list##* }
  post "$service" "setcert:{\"serialnum\": \"$serial\"}" >/dev/null
  post "$service" "setpincode:{\"pincode\": \"$pin\"}" >/dev/null
  signature=$(post "$service" "p7signstrex:{\"strValue\": \"$(json "$text")\", \"isDetach\": false, \"isIncludeCert\": true}" | value)
  echo "  signature (PKCS#7, base64 DER): $signature"
  printf '%s' "$signature" | base64 -d >"$work/$name.der" 2>/dev/null || true
  if openssl cms -verify -inform DER -in "$work/$name.der" -binary -noverify -out "$work/$name.txt" \
       2>"$work/$name.verify" && [ "$(cat "$work/$name.txt")" = "$text" ]; then
    echo "  openssl cms -verify: $(cat "$work/$name.verify"), content matches"
  else
    echo "  openssl cms -verify FAILED: $(cat "$work/$name.verify")" >&2
    return 1
  fi
}

echo "Signing \"$text\" through the host (certificate and PIN preset, no dialog):"
status=0
round_trip http://127.0.0.1:10086/ http || status=1
round_trip https://127.0.0.1:10087/ https || status=1

# readable_by_all <path>: any user may read the file, through folders any user may enter.
readable_by_all() {
  local path
  path=$(realpath "$1")
  (( 8#$(stat -c %a "$path") & 4 )) || return 1
  while [ "$path" != / ]; do
    path=$(dirname "$path")
    (( 8#$(stat -c %a "$path") & 1 )) || return 1
  done
}

# The command that makes a browser trust the demo's certificate, as the browser's user;
# a checkout that other users cannot read (under /root) lends them a copy in /tmp.
trust_hint() {
  local dir=$VEK_TLS_DIR script=$bin/dolv-trust-localhost
  if ! readable_by_all "$dir/localhost.crt" || ! readable_by_all "$script"; then
    share=$(mktemp -d /tmp/dolv-demo-trust.XXXXXX)
    install -m 0644 "$dir/localhost.crt" "$share/localhost.crt"
    install -m 0755 "$script" "$share/dolv-trust-localhost"
    chmod 0755 "$share"
    dir=$share script=$share/dolv-trust-localhost
    echo "Other users cannot read the certificate or the script where they are, so both are copied"
    echo "to $share (removed when the demo stops)."
  fi
  echo "Browsers trust the host's certificate once you run, as the browser's user (--remove takes it back):"
  printf '  VEK_TLS_DIR=%q %q\n' "$dir" "$script"
}

if [ -t 0 ]; then
  echo
  echo "DolvClientHost serves http://127.0.0.1:10086 and https://127.0.0.1:10087 (output in $demo/host.out)."
  trust_hint
  echo "Press Ctrl-C to stop it."
  wait "$host" || true
fi
exit $status
