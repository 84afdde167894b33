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
# The host's log stays with the demo, not in the machine's shared log.
export VEK_LOG_FILE="${VEK_LOG_FILE:-$demo/QXLog.txt}"
pin="${VEK_DEMO_PIN:-12345678}"
mkdir -p "$demo"

if [ ! -f "$VEK_SOFTKEY_DIR/demo/token.ini" ]; then
  echo "Creating the demonstration device in $VEK_SOFTKEY_DIR"
  "$bin/softkey" init demo --pin "$pin" --label "Demonstration key" >/dev/null
  "$bin/softkey" generate demo signer --pin "$pin" --subject "CN=Demo Signer,O=Dolv Demo,C=CN" \
    --alg rsa2048 --usage sign >/dev/null
fi

# The host keeps its identity only where nobody else may write, up to /: a checkout made
# under umask 002 is group-writable, so the identity lives in a private folder of the
# demo's own in /tmp (sticky), made anew and removed with the demo.
private=""
if [ -z "${VEK_TLS_DIR:-}" ]; then
  private=$(mktemp -d /tmp/dolv-demo-host.XXXXXX)
  trap 'rm -rf "$private"' EXIT
  export VEK_TLS_DIR="$private/tls"
fi

# The host in a process group of its own, so stopping it stops its services too.
set -m
"$bin/DolvClientHost" >"$demo/host.out" 2>&1 &
host=$!
set +m
# shellcheck disable=SC2317  # called from the traps
stop_host() {
  kill -- -"$host" 2>/dev/null || true
  wait "$host" 2>/dev/null || true
  if [ -n "$private" ]; then rm -rf "$private"; fi
}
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
echo "The host logs to $VEK_LOG_FILE."

work=$(mktemp -d)
trap 'stop_host; rm -rf "$work"' EXIT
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

# The commands that make a browser trust the demo's certificate and take that back, as
# the browser's user. The certificate and the script are lent in a folder of /tmp that
# every user can read and that outlives the demo (its identity folder does not, and a
# checkout may be closed to others, as under /root), so both commands work afterwards.
trust_hint() {
  local share
  share=$(mktemp -d /tmp/dolv-demo-trust.XXXXXX)
  install -m 0644 "$VEK_TLS_DIR/localhost.crt" "$share/localhost.crt"
  install -m 0755 "$bin/dolv-trust-localhost" "$share/dolv-trust-localhost"
  chmod 0755 "$share"
  echo "Browsers trust the host's certificate once you run, as the browser's user:"
  printf '  VEK_TLS_DIR=%q %q\n' "$share" "$share/dolv-trust-localhost"
  echo "and no longer once you run, as that user (also after the demo ends):"
  printf '  %q --remove\n' "$share/dolv-trust-localhost"
  echo "The certificate and the script stay in $share for these commands; remove it once done:"
  printf '  rm -r %q\n' "$share"
}

if [ -t 0 ]; then
  echo
  echo "DolvClientHost serves http://127.0.0.1:10086 and https://127.0.0.1:10087 (output in $demo/host.out)."
  trust_hint
  echo "Press Ctrl-C to stop it."
  wait "$host" || true
fi
exit $status
