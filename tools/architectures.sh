# shellcheck shell=bash disable=SC2034 # what it sets is for its callers
# The one reader of the table of Linux architectures, cmake/architectures.txt.
# Sourced by the tools, it sets:
#
#   architectures   Debian's names, in the table's order
#   triplet[ARCH]   the cross compiler's triplet
#   musl[ARCH]      musl's triplet
#   processor[ARCH] the processor, as CMake and uname name it
#   qemu[ARCH]      qemu's name for it
#   builds[ARCH]    its builds, space-separated (linux portable?)
#   label[ARCH]     what it is, for people
#
# shipping_presets prints every preset a release runs, one a line, marked
# ? where the build is made only when Debian packages what it needs.
#
# Run as `bash tools/architectures.sh --cmake`, it prints the table for
# CMake (cmake/Architectures.cmake) instead.
architectures=()
declare -A triplet=() musl=() processor=() qemu=() builds=() label=()
while read -r arch gnu musl_triplet cpu emulator made name; do
    [[ $arch == '#'* || -z $arch ]] && continue
    architectures+=("$arch")
    triplet[$arch]=$gnu
    musl[$arch]=$musl_triplet
    processor[$arch]=$cpu
    qemu[$arch]=$emulator
    builds[$arch]=${made//,/ }
    label[$arch]=$name
done <"$(dirname "${BASH_SOURCE[0]}")/../cmake/architectures.txt"

# amd64 is the machine releases are made on; its builds have their own
# presets, every other architecture's are cross-built. Beside Linux, a
# release is built for Windows (x86-64) and for WASI.
release_arch=amd64

shipping_presets() {
    local arch build
    printf '%s\n' default portable windows wasi
    for arch in "${architectures[@]}"; do
        [[ $arch == "$release_arch" ]] && continue
        for build in ${builds[$arch]}; do
            echo "${build%\?}-$arch${build//[!?]/}"
        done
    done
}

if [[ ${BASH_SOURCE[0]} == "$0" && ${1-} == --cmake ]]; then
    echo "set(greet_architectures ${architectures[*]})"
    for arch in "${architectures[@]}"; do
        echo "set(greet_${arch}_triplet ${triplet[$arch]})"
        echo "set(greet_${arch}_musl ${musl[$arch]})"
        echo "set(greet_${arch}_processor ${processor[$arch]})"
        echo "set(greet_${arch}_qemu ${qemu[$arch]})"
    done
fi
