# shellcheck shell=bash disable=SC2034 # what it sets is for its callers
# Sourced by the tools: reads the table of Linux architectures,
# cmake/architectures.txt, from the source tree's root.
#
#   architectures   Debian's names, in the table's order
#   triplet[ARCH]   the cross compiler's triplet
#   qemu[ARCH]      qemu's name for it
#   builds[ARCH]    its builds, space-separated (linux portable?)
#   label[ARCH]     what it is, for people
#
# shipping_presets prints every preset a release runs, one a line, marked
# ? where the build is made only when Debian packages what it needs.
architectures=()
declare -A triplet=() qemu=() builds=() label=()
while read -r arch gnu _musl _cpu emulator made name; do
    [[ $arch == '#'* || -z $arch ]] && continue
    architectures+=("$arch")
    triplet[$arch]=$gnu
    qemu[$arch]=$emulator
    builds[$arch]=${made//,/ }
    label[$arch]=$name
done <cmake/architectures.txt

# amd64 is the machine releases are made on; its builds have their own
# presets, every other architecture's are cross-built.
release_arch=amd64

shipping_presets() {
    local arch build
    printf '%s\n' default portable windows
    for arch in "${architectures[@]}"; do
        [[ $arch == "$release_arch" ]] && continue
        for build in ${builds[$arch]}; do
            echo "${build%\?}-$arch${build//[!?]/}"
        done
    done
}
