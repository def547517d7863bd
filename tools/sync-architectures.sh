#!/bin/bash
# Writes what the tables cmake/architectures.txt and cmake/systems.txt
# decide and CMake cannot read from them: presets/architectures.json and
# the README's table of downloads. See --help.
#
#   tools/sync-architectures.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
tool='sync-architectures'
# shellcheck source=lib/shell/command-line.sh
. lib/shell/command-line.sh

usage() { echo "usage: $0 [--check]"; }
help() {
    usage
    cat <<'EOF'
Writes, from the table of Linux architectures (cmake/architectures.txt)
and of other systems (cmake/systems.txt), what CMake cannot read from
them: the cross-built presets in presets/architectures.json (presets
cannot loop), and the README's table of downloads, between its marks,
each build's files as cmake/Packaging.cmake names them. Run it after
changing a table or the packages.

Options:
  --check  write nothing; fail, naming the file, when one is not what the
           tables give (the lint preset runs this)
  --help   print this and exit

Exit status: 0 when every file is (or now is) what the tables give; 1
when one is not (--check), a table's row is refused, or the README has no
marks; 2 on wrong use.
EOF
}
read_check_option "$@"
((${#operands[@]} == 0)) || wrong "no operand ${operands[0]@Q}: it takes none"
# shellcheck source=lib/shell/architectures.sh
. lib/shell/architectures.sh

# join SEPARATOR LINE...: the lines, SEPARATOR after all but the last.
join() {
    local separator=$1
    shift
    local last=$#
    for ((i = 1; i <= last; i++)); do
        printf '%s%s\n' "${!i}" "$( ((i < last)) && printf '%s' "$separator")"
    done
}

# Each cross-built preset: name, base, description and, for a system, its
# toolchain file; the systems first, as a release runs them.
presets=() bases=() descriptions=() toolchains=()
for preset in "${systems[@]}"; do
    presets+=("$preset")
    bases+=(base)
    description="$preset: ${system_name[$preset]} ${system_processor[$preset]}"
    description+=" against ${system_libc[$preset]}, cross-built,"
    descriptions+=("$description tested under ${system_tested[$preset]}")
    toolchains+=("${system_toolchain[$preset]}")
done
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
        toolchains+=("")
    done
done

presets_json() {
    local i configure=() one_line=() workflows=() chosen
    for i in "${!presets[@]}"; do
        # A system's toolchain file, or the architecture's row.
        if [[ -n ${toolchains[i]} ]]; then
            chosen="\"toolchainFile\": \"\${sourceDir}/cmake/${toolchains[i]}\""
        else
            chosen="\"cacheVariables\": {\"GREET_ARCH\": \"${presets[i]#*-}\"}"
        fi
        configure+=("        {
            \"name\": \"${presets[i]}\",
            \"displayName\": \"${descriptions[i]}\",
            \"inherits\": \"${bases[i]}\",
            $chosen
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

# The README's table of downloads: a row an architecture, then a system,
# with each build's files as cmake/Packaging.cmake names them.
downloads_table() {
    local arch build wanted=() native records listed system libc kind name
    local linux portable tested marked=false preset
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
    # A system's packages are named for its processor.
    for preset in "${systems[@]}"; do
        system=${system_name[$preset],,}
        wanted+=("$system:${system_processor[$preset]}:${system_libc[$preset]}:OFF")
    done
    records=$(mktemp)
    cmake "-DBUILDS=$(IFS=';' && echo "${wanted[*]}")" "-DOUT=$records" \
        -P cmake/Packaging.cmake || { rm -f "$records"; return 1; }
    listed=$(greet_python record list "$records" \
        System Architecture Libc Kind) || { rm -f "$records"; return 1; }
    rm -f "$records"
    while read -r system arch libc kind name; do
        [[ $kind == tarball ]] && kind=portable || kind=package
        files[$system:$arch:$libc:$kind]+="${files[$system:$arch:$libc:$kind]:+, }\`$name\`"
    done <<<"$listed"
    echo "| Architecture | Package | Portable tarball | Tested |"
    echo "| --- | --- | --- | --- |"
    for arch in "${architectures[@]}"; do
        linux=${files[linux:$arch:glibc:package]:-—}
        portable=${files[linux:$arch:musl:portable]:-—}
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
    for preset in "${systems[@]}"; do
        name=${system_name[$preset],,}:${system_processor[$preset]}:${system_libc[$preset]}
        echo "| ${system_label[$preset]} | ${files[$name:package]:-—} |" \
            "${files[$name:portable]:-—} | under ${system_tested[$preset]} |"
    done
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
            "and cmake/systems.txt give: run tools/sync-architectures.sh" >&2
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
table=$(downloads_table) || {
    echo "sync-architectures: cmake/Packaging.cmake cannot name the" \
        "downloads (above)" >&2
    exit 1
}
update README.md "${readme%%"$begin"*}$begin
$table
$end${readme#*"$end"}"
exit $status
