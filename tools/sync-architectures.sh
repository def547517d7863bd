#!/bin/bash
# Writes what the table of Linux architectures (cmake/architectures.txt)
# decides and CMake cannot read from it: the cross-built architectures'
# presets, presets/architectures.json (presets cannot loop), and the
# README's table of downloads, each build's files as cmake/Packaging.cmake
# records them. Run it after changing the table or the packages.
#
#   tools/sync-architectures.sh [--check]
#
# --check writes nothing and fails, naming the file, when a file is not
# what the table gives: the lint preset runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/architectures.sh
. tools/architectures.sh

check=false
case ${1:-} in
--check) check=true ;;
'') ;;
*)
    echo "usage: $0 [--check]" >&2
    exit 2
    ;;
esac

# join SEPARATOR LINE...: the lines, SEPARATOR after all but the last.
join() {
    local separator=$1
    shift
    local last=$#
    for ((i = 1; i <= last; i++)); do
        printf '%s%s\n' "${!i}" "$( ((i < last)) && printf '%s' "$separator")"
    done
}

# Each cross-built preset: its name, the base it inherits, what it is.
presets=() bases=() descriptions=()
for arch in "${architectures[@]}"; do
    [[ $arch == "$release_arch" ]] && continue
    for build in ${builds[$arch]}; do
        kind=${build%\?}
        presets+=("$kind-$arch")
        case $kind in
        linux)
            bases+=(linux-gnu)
            description="dynamic glibc"
            ;;
        portable)
            bases+=(linux-musl)
            description="static musl"
            ;;
        esac
        description="$arch: $description, cross-built, tested under qemu"
        [[ $build == *\? ]] && description+=", where Debian packages musl for it"
        descriptions+=("$description")
    done
done

presets_json() {
    local i configure=() one_line=() workflows=()
    for i in "${!presets[@]}"; do
        configure+=("        {
            \"name\": \"${presets[i]}\",
            \"displayName\": \"${descriptions[i]}\",
            \"inherits\": \"${bases[i]}\",
            \"cacheVariables\": {\"GREET_ARCH\": \"${presets[i]#*-}\"}
        }")
        one_line+=("        {\"name\": \"${presets[i]}\", \"configurePreset\": \"${presets[i]}\"}")
        workflows+=("        {
            \"name\": \"${presets[i]}\",
            \"steps\": [
                {\"type\": \"configure\", \"name\": \"${presets[i]}\"},
                {\"type\": \"build\", \"name\": \"${presets[i]}\"},
                {\"type\": \"test\", \"name\": \"${presets[i]}\"},
                {\"type\": \"package\", \"name\": \"${presets[i]}\"}
            ]
        }")
    done
    cat <<JSON
{
    "version": 6,
    "include": ["bases.json"],
    "configurePresets": [
$(join , "${configure[@]}")
    ],
    "buildPresets": [
$(join , "${one_line[@]}")
    ],
    "testPresets": [
$(join , "${one_line[@]//\{/\{\"inherits\": \"base\", }")
    ],
    "packagePresets": [
$(join , "${one_line[@]}")
    ],
    "workflowPresets": [
$(join , "${workflows[@]}")
    ]
}
JSON
}

# The README's table of downloads, one row an architecture, then Windows
# and WASI:
# each build's files, as cmake/Packaging.cmake records them.
downloads_table() {
    local arch build wanted=() native records listed libc name linux portable
    local tested marked=false
    declare -A files=()
    for arch in "${architectures[@]}"; do
        native=OFF
        [[ $arch == "$release_arch" ]] && native=ON
        for build in ${builds[$arch]}; do
            case $build in
            linux) wanted+=("linux:$arch:glibc:$native") ;;
            portable*) wanted+=("linux:$arch:musl:$native") ;;
            esac
        done
    done
    wanted+=("windows:$release_arch:mingw-w64:OFF" "wasi:wasm32:wasi-libc:OFF")
    records=$(mktemp)
    cmake "-DBUILDS=$(IFS=';' && echo "${wanted[*]}")" "-DOUT=$records" \
        -P cmake/Packaging.cmake
    listed=$(/usr/bin/python3 tools/release_record.py list "$records" \
        Architecture Libc)
    rm -f "$records"
    while read -r arch libc name; do
        files[$arch:$libc]+="${files[$arch:$libc]:+, }\`$name\`"
    done <<<"$listed"
    echo "| Architecture | Package | Portable tarball | Tested |"
    echo "| --- | --- | --- | --- |"
    for arch in "${architectures[@]}"; do
        linux=${files[$arch:glibc]:-—}
        portable=${files[$arch:musl]:-—}
        if [[ " ${builds[$arch]} " == *" portable? "* ]]; then
            portable+=" *"
            marked=true
        fi
        if [[ $arch == "$release_arch" ]]; then
            tested=natively
        else
            tested="under \`qemu-${qemu[$arch]}-static\`"
        fi
        echo "| $arch (${label[$arch]}) | $linux | $portable | $tested |"
    done
    echo "| Windows (x86-64) | ${files[$release_arch:mingw-w64]} | — | under Wine |"
    echo "| Any system with a WASI runtime | — | ${files[wasm32:wasi-libc]} | under Node's WASI |"
    if $marked; then
        echo
        echo "\\* Only in releases made on a Debian release that packages musl"
        echo "for that architecture."
    fi
}

# update FILE CONTENT: FILE holds CONTENT, or (with --check) is said not to.
status=0
update() {
    if [[ $(<"$1") == "$2" ]]; then
        return
    elif $check; then
        echo "sync-architectures: $1 is not what cmake/architectures.txt" \
            "gives: run tools/sync-architectures.sh" >&2
        status=1
    else
        printf '%s\n' "$2" >"$1"
        echo "sync-architectures: wrote $1"
    fi
}

update presets/architectures.json "$(presets_json)"

# The README's table stands between two marks of its own.
begin='<!-- downloads: written by tools/sync-architectures.sh -->'
end='<!-- end of downloads -->'
readme=$(<README.md)
if [[ $readme != *"$begin"*"$end"* ]]; then
    echo "sync-architectures: README.md has no '$begin' ... '$end'" >&2
    exit 1
fi
update README.md "${readme%%"$begin"*}$begin
$(downloads_table)
$end${readme#*"$end"}"
exit $status
