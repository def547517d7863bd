# shellcheck shell=bash disable=SC2034 # what it sets is for its callers
# Reads the tables of what greet is built for: the Linux architectures
# (cmake/architectures.txt) and the other systems (cmake/systems.txt).
#   . lib/shell/architectures.sh             sets the arrays below
#   bash lib/shell/architectures.sh --cmake  prints them for CMake
#                                            (cmake/Architectures.cmake)
# A row short of a column, or a name given twice, stops the sourcing tool
# with the table and the line. shipping_presets lists a release's presets.
tables=$(dirname "${BASH_SOURCE[0]}")/../../cmake

# table_fault TABLE LINE WHY: refuses the table's line and stops the tool.
table_fault() {
    echo "architectures: cmake/$1 line $2 refused: $3" >&2
    exit 1
}

# architectures   Debian's names, in the table's order
# triplet[ARCH]   the cross compiler's triplet
# musl[ARCH]      musl's triplet
# processor[ARCH] the processor, as CMake and uname name it
# qemu[ARCH]      qemu's name for it
# builds[ARCH]    its builds, space-separated (linux portable?)
# label[ARCH]     what it is, for people
architectures=()
declare -A triplet=() musl=() processor=() qemu=() builds=() label=()
line=0
while read -r arch gnu musl_triplet cpu emulator made name; do
    ((++line))
    [[ $arch == '#'* || -z $arch ]] && continue
    [[ -n $name ]] || table_fault architectures.txt $line "a column short"
    [[ ! -v triplet[$arch] ]] ||
        table_fault architectures.txt $line "$arch is named twice"
    for build in ${made//,/ }; do
        [[ ${build%\?} == linux || ${build%\?} == portable ]] ||
            table_fault architectures.txt $line \
                "no build '$build': linux or portable, marked ? or not"
    done
    architectures+=("$arch")
    triplet[$arch]=$gnu
    musl[$arch]=$musl_triplet
    processor[$arch]=$cpu
    qemu[$arch]=$emulator
    builds[$arch]=${made//,/ }
    label[$arch]=$name
done <"$tables/architectures.txt"

# systems                  the systems' presets, in the table's order
# system_toolchain[PRESET] its toolchain file, in cmake/
# system_name[PRESET]      the system, as CMake names it
# system_processor[PRESET] the processor, as CMake names it
# system_libc[PRESET]      the C library linked in
# system_runner[PRESET]    the program that runs it for its tests
# system_packages[PRESET]  the kinds of package made, space-separated
# system_compiler[PRESET]  Debian's packages that build it, space-separated
# system_needs[PRESET]     Debian's packages its tests need besides
# system_label[PRESET]     what it is, for people
# system_tested[PRESET]    what it is tested under, for people
systems=()
declare -A system_toolchain=() system_name=() system_processor=() \
    system_libc=() system_runner=() system_packages=() system_compiler=() \
    system_needs=() system_label=() system_tested=()
line=0
while read -r preset toolchain system cpu libc runner kinds compiler needs \
    name; do
    ((++line))
    [[ $preset == '#'* || -z $preset ]] && continue
    [[ $name == ?*' | '?* ]] ||
        table_fault systems.txt $line "a column short, or no ' | ' in its name"
    [[ ! -v system_name[$preset] ]] ||
        table_fault systems.txt $line "$preset is named twice"
    systems+=("$preset")
    system_toolchain[$preset]=$toolchain
    system_name[$preset]=$system
    system_processor[$preset]=$cpu
    system_libc[$preset]=$libc
    system_runner[$preset]=$runner
    system_packages[$preset]=${kinds//,/ }
    system_compiler[$preset]=${compiler//,/ }
    system_needs[$preset]=${needs//,/ }
    system_label[$preset]=${name%% | *}
    system_tested[$preset]=${name#* | }
done <"$tables/systems.txt"
unset line tables arch gnu musl_triplet cpu emulator made build preset \
    toolchain system libc runner kinds compiler needs name

# Releases are made on amd64, whose builds are the default and portable
# presets; every other architecture and system is cross-built.
release_arch=amd64

# shipping_presets: every preset a release runs, one a line, ending in ?
# when it is built only if Debian packages what it needs.
shipping_presets() {
    local arch build
    printf '%s\n' default portable "${systems[@]}"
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
    echo "set(greet_systems ${systems[*]})"
    for preset in "${systems[@]}"; do
        echo "set(greet_system_${preset}_toolchain ${system_toolchain[$preset]})"
        echo "set(greet_system_${preset}_name ${system_name[$preset]})"
        echo "set(greet_system_${preset}_processor ${system_processor[$preset]})"
        echo "set(greet_system_${preset}_libc ${system_libc[$preset]})"
        echo "set(greet_system_${preset}_runner ${system_runner[$preset]})"
        echo "set(greet_system_${preset}_packages ${system_packages[$preset]})"
    done
fi
