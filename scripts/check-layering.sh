#!/usr/bin/env bash
# check-layering.sh [source-dir]: the include arrows between the layers point down only.
#   compatibility layer <- base library <- toolkit <- host and front-ends
# The software key is a stand-in: only tests/ and bench/ reach into it.
# Prints every include that breaks a rule and exits 1; silent and 0 when all hold.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

status=0

# Header file names below a folder (optionally only those matching a pattern).
headers_in() { find "$@" -name '*.h' -printf '%f\n' 2>/dev/null | sort -u; }

# forbid <rule> <folders...> -- <header names...>: no source under the folders
# includes one of the headers.
forbid() {
    local rule=$1; shift
    local dirs=() names=()
    while [ "$1" != "--" ]; do dirs+=("$1"); shift; done
    shift
    names=("$@")
    local present=()
    for d in "${dirs[@]}"; do [ -d "$d" ] && present+=("$d"); done
    [ ${#present[@]} -eq 0 ] || [ ${#names[@]} -eq 0 ] && return 0
    local pattern
    pattern=$(printf '%s\n' "${names[@]}" | sed 's/[.]/[.]/g' | paste -sd'|')
    local hits
    hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]([^\">]*/)?($pattern)[\">]" \
        --include='*.h' --include='*.c' --include='*.cpp' "${present[@]}" || true)
    if [ -n "$hits" ]; then
        echo "layering: $rule"
        printf '%s\n' "$hits" | sed 's/^/    /'
        status=1
    fi
}

# The compatibility layer's own public headers: everything may include them.
compat_public=(VEKType.h VEKInterface.h VekExport.h VekConvert.h VekFileApi.h VekHeap.h VekPath.h
               VekProcess.h VekProfile.h VekThread.h VekErrorCodes.h VekBuildConfig.h)
# The toolkit's public header and the provider contract it shares with providers.
toolkit_public=(XQSA.h VekKeyTypes.h VEKUsbKeyDll.h VekCryptoProvider.h VekUsbKeyErrorMessage.h)

mapfile -t base_headers < <(headers_in BaseInclude | grep -vxF -f <(printf '%s\n' "${compat_public[@]}" "${toolkit_public[@]}"))
mapfile -t toolkit_internal < <(headers_in CryptoService/VEKClientTKDll)
# Software-key headers whose names no product header shares.
mapfile -t softkey_headers < <(comm -23 <(headers_in Platform/SoftKey) \
    <(find . -path ./Platform/SoftKey -prune -o -path './build*' -prune -o -name '*.h' -printf '%f\n' | sort -u))

frontends=(DolvClientHost DolvDownClientHost DolvClientJNI CryptoService/VEKClientTK DolvClient Common)
product=(VEKInterface BaseLib PosixKit CryptoService Platform/Markup Platform/VEKSSL Platform/Url Platform/Services
         Platform/Npapi "${frontends[@]}" displayrecorder)

forbid "the compatibility layer includes no base-library or toolkit header" \
    VEKInterface -- "${base_headers[@]}" "${toolkit_public[@]}" "${toolkit_internal[@]}"
forbid "the base library includes no toolkit header" \
    BaseLib -- XQSA.h "${toolkit_internal[@]}"
forbid "front-ends include the toolkit through XQSA.h only" \
    "${frontends[@]}" -- "${toolkit_internal[@]}"
forbid "only tests/ and bench/ include a software-key header" \
    "${product[@]}" -- "${softkey_headers[@]}"
forbid "the software key's core stays free of BaseInclude/" \
    Platform/SoftKey/core -- $(headers_in BaseInclude)
forbid "the file and secret kit sits below everything: nothing from BaseInclude/" \
    PosixKit -- $(headers_in BaseInclude)

# The same rule for links: no product target links the software key's core.
links=$(grep -rn --include=CMakeLists.txt -E 'SoftKeyCore' "${product[@]}" 2>/dev/null || true)
if [ -n "$links" ]; then
    echo "layering: only tests/ and bench/ link the software key's core"
    printf '%s\n' "$links" | sed 's/^/    /'
    status=1
fi

# The router half of CPipeIPC is defined only in BaseLib/PipeRouter/, the unit that only
# the host program and its test stand-ins link (definitions start a line; calls do not).
router_members='CreateServer|ListenServer|RouteThread|ServerRouteThread|AddClient|QueryClient|DeleteClient'
found=$(grep -rEn --include='*.cpp' --include='*.h' --exclude-dir='.git' --exclude-dir='build*' \
    "^[A-Za-z].*CPipeIPC::($router_members) *\(" . | grep -v '^\./BaseLib/PipeRouter/' || true)
if [ -n "$found" ]; then
    echo "layering: the router members of CPipeIPC are defined in BaseLib/PipeRouter/ only"
    printf '%s\n' "$found" | sed 's/^/    /'
    status=1
fi

exit $status
