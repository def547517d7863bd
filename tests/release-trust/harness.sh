# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154 # the concerns use what it sets; the entry sets dist, here and tools
# Shared by every concern of tests/release-trust.sh: the scratch folder,
# the verdict helpers, throwaway keys, and $signed, the release signed by
# the maintainer. Sourced once dist, here and tools are set.
export PYTHONDONTWRITEBYTECODE=1
trust=$here/release-trust
record() { greet_python record "$@"; }
if ! { record_name=$(record locate "$dist") && source=$(record files "$dist" Kind=source) &&
    debs=$(record files "$dist" Kind=deb) && rpms=$(record files "$dist" Signing=rpm) &&
    zip_name=$(record files "$dist" Signing=authenticode) &&
    sbom=$(record files "$dist" Kind=sbom) &&
    exe_name=$(record get "$dist" "$zip_name" Executable); }; then
    echo "release-trust: $dist has no readable build record" >&2
    exit 2
fi
mapfile -t debs <<<"$debs"
mapfile -t rpms <<<"$rpms"
first=${debs[0]}

work=$(mktemp -d)
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    for home in "$work"/gpg-*; do gpgconf --homedir "$home" --kill all; done
    [[ -n ${tsa_pid:-} ]] && kill "$tsa_pid" 2>/dev/null
    for mount in "$work/full" "$work/small" "$work/tiny"; do
        mountpoint -q "$mount" 2>/dev/null && umount "$mount"
    done
    rm -rf "$work"
}
trap cleanup EXIT
# shellcheck disable=SC2119 # no message of its own
exit_on_signals
# The tools' scratch goes here, so any they leave behind is found.
mkdir "$work/tmp"
export TMPDIR=$work/tmp
failed=0
pass() { echo "pass: $*"; }
fail() {
    echo "FAIL: $*" >&2
    failed=1
}
# limited COMMAND...: stops COMMAND after 300 s (status 124); functions
# time their own commands.
limited() {
    if [[ $(type -t "$1") == function ]]; then "$@"; else timeout 300 "$@"; fi
}
check() {
    local text=$1
    shift
    if limited "$@" >"$work/out" 2>&1; then pass "$text"; else
        fail "$text"
        tail -n 20 "$work/out" >&2
    fi
}
# A hostile download aims its writes at the sentinel; the tools keep
# scratch in TMPDIR. Neither may change.
mkdir "$work/sentinel"
echo untouched >"$work/sentinel/file"
snapshot() {
    (cd "$work" && find sentinel -printf '%p %s %T@\n' && find tmp -mindepth 1) |
        LC_ALL=C sort
}
snapshot >"$work/sentinel.before"
# unchanged TEXT: passes if nothing outside the scratch folders changed.
unchanged() {
    if snapshot | cmp -s - "$work/sentinel.before"; then
        pass "$1"
    else
        fail "$1: something outside the scratch folders changed:"
        snapshot | diff "$work/sentinel.before" - >&2
    fi
}
# refused TEXT PATTERN COMMAND...: COMMAND fails in time, says PATTERN
# (grep BRE) and changes nothing outside the scratch folders.
refused() {
    local text=$1 pattern=$2 status
    shift 2
    limited "$@" >"$work/out" 2>&1
    status=$?
    if ((status == 0)); then
        fail "$text: it passed"
    elif ((status == 124)); then
        fail "$text: no answer in 300 s"
    elif ! grep -q -- "$pattern" "$work/out"; then
        fail "$text: no '$pattern' in: $(tail -n 5 "$work/out")"
    else
        unchanged "$text"
    fi
}
# exits TEXT STATUS PATTERN COMMAND...: like refused, but COMMAND exits
# STATUS (PATTERN may be empty), with no traceback or raw control character.
exits() {
    local text=$1 want=$2 pattern=$3 status
    shift 3
    limited "$@" >"$work/out" 2>&1
    status=$?
    if ((status != want)); then
        fail "$text: exit status $status, not $want: $(tail -n 5 "$work/out")"
    elif [[ -n $pattern ]] && ! grep -q -- "$pattern" "$work/out"; then
        fail "$text: no '$pattern' in: $(tail -n 5 "$work/out")"
    elif grep -q Traceback "$work/out"; then
        fail "$text: a traceback:"
        cat "$work/out" >&2
    elif LC_ALL=C grep -qP '[\x00-\x08\x0b-\x1f\x7f]' "$work/out"; then
        fail "$text: a raw control character in: $(tail -n 5 "$work/out" | cat -v)"
    else
        unchanged "$text"
    fi
}
# says TEXT LINE FILE: FILE has LINE exactly.
says() {
    if grep -qxF -- "$2" "$3"; then pass "$1"; else
        fail "$1: no line '$2' in:"
        cat "$3" >&2
    fi
}
wrong_use() {
    local text=$1 pattern=$2 status
    shift 2
    limited "$@" >"$work/out" 2>&1
    status=$?
    if ((status == 2)) && grep -q -- "$pattern" "$work/out"; then
        pass "$text"
    else
        fail "$text: exit status $status: $(head -n 2 "$work/out")"
    fi
}
craft() { /usr/bin/python3 "$trust/craft.py" "$@"; }

# Keys: the maintainer, three builders, a stranger, a revoked one, an
# expired one, and one with two signing subkeys. faketime backdates those
# that must expire.
declare -A fpr=()
newkey() { # WHO [EXPIRY [FAKETIME]]
    local who=$1 home=$work/gpg-$1
    mkdir -m 700 "$home"
    GNUPGHOME=$home ${3:+faketime "$3"} gpg --batch --passphrase '' \
        --quick-gen-key "$who <$who@example.org>" ed25519 sign "${2:-never}" 2>/dev/null
    fpr[$who]=$(GNUPGHOME=$home gpg --batch --with-colons --list-secret-keys |
        awk -F: '$1 == "fpr" { print $10; exit }')
}
export_key() { GNUPGHOME=$work/gpg-$1 gpg --batch --armor --export "${fpr[$1]}"; }
for who in builder1 builder2 builder3 stranger revoked multi; do
    newkey "$who"
done
newkey maintainer never "$(date -u -d '-30 days' '+%F %T')"
newkey expired 2d "$(date -u -d '-10 days' '+%F %T')"
for _ in 1 2; do
    GNUPGHOME=$work/gpg-multi gpg --batch --passphrase '' \
        --quick-add-key "${fpr[multi]}" ed25519 sign never 2>/dev/null
done
mapfile -t multi_subkeys < <(GNUPGHOME=$work/gpg-multi gpg --batch --with-colons \
    --list-keys "${fpr[multi]}" | awk -F: '$1 == "sub" { s = 1; next }
    $1 == "fpr" && s { print $10 } { s = 0 }')
# The pinned keys, as in packaging/release-keys.asc: words, then keys.
{
    echo "The keys that may sign this test's releases."
    export_key maintainer
} >"$work/release-keys.asc"
for who in builder1 builder2 builder3 multi; do export_key "$who"; done >"$work/builders.asc"
export_key maintainer >>"$work/builders.asc"
# The user's keyring, after the README's gpg import line.
user=$work/gpg-user
mkdir -m 700 "$user"
GNUPGHOME=$user gpg --batch --import "$work/release-keys.asc" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=greet-test -days 2 \
    -keyout "$work/authenticode.key" -out "$work/authenticode.crt" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=other -days 2 \
    -keyout "$work/other.key" -out "$work/other.crt" 2>/dev/null
# as WHO COMMAND...: runs COMMAND with WHO's keyring and signing key.
as() {
    local who=$1
    shift
    GNUPGHOME=$work/gpg-$who GREET_SIGNING_KEY=${fpr[$who]:-} \
        GREET_RELEASE_KEYS=$work/release-keys.asc timeout 300 "$@"
}
cert=(env GREET_AUTHENTICODE_CERT="$work/authenticode.crt"
    GREET_AUTHENTICODE_KEY="$work/authenticode.key")
verify() { timeout 300 "$tools/verify-release.sh" "$@" --keyring "$work/release-keys.asc"; }
# resign DIR: remakes DIR's SHA256SUMS and signs it as the maintainer.
resign() {
    local files
    (cd "$1" && rm -f SHA256SUMS.asc &&
        mapfile -t files < <(printf '%s\n' * | grep -vx 'SHA256SUMS' | LC_ALL=C sort) &&
        sha256sum -- "${files[@]}" >SHA256SUMS.new && mv SHA256SUMS.new SHA256SUMS &&
        GNUPGHOME=$work/gpg-maintainer gpg --batch --yes --local-user \
            "${fpr[maintainer]}" --armor --detach-sign --output SHA256SUMS.asc SHA256SUMS)
}
# vouch DIR FILE: puts FILE's new sum in unsigned.SHA256SUMS and resigns.
vouch() {
    local sum
    sum=$(sha256sum <"$1/$2")
    sed -i "s/^[0-9a-f]*\(  $2\)$/${sum%% *}\1/" "$1/unsigned.SHA256SUMS"
    resign "$1"
}
sign_sums() { # DIR WHO [GPG OPTION...]: DIR's SHA256SUMS signed by WHO
    local dir=$1 who=$2
    shift 2
    GNUPGHOME=$work/gpg-$who gpg --batch --yes --local-user "${fpr[$who]}" "$@" \
        --armor --detach-sign --output "$dir/SHA256SUMS.asc" "$dir/SHA256SUMS"
}
detached() { # WHO FILE GPG OPTION...: WHO's signature of FILE, on standard output
    GNUPGHOME=$work/gpg-$1 gpg --batch --local-user "${fpr[$1]}" "${@:3}" \
        --output - "$2"
}
# other_toolchain OUT: the build record with another cmake and a package
# that is not installed.
other_toolchain() {
    sed 's/^ cmake (= [^)]*)/ cmake (= 0.0-other)/
        s/^ \(dpkg (= [^)]*),\)$/ \1\n not-a-package (= 1.0),/' \
        "$dist/$record_name" >"$1"
}

# The signing concern judges $signed_status and $work/signing.out.
signed=$work/signed
cp -a "$dist" "$signed"
as maintainer "${cert[@]}" "$tools/sign.sh" "$signed" >"$work/signing.out" 2>&1
signed_status=$?
copy() {
    rm -rf "${work:?}/$1"
    cp -a "$signed" "$work/$1"
}
# Three builders' attestations in $out, made by whichever concern needs
# them first.
out=$work/attestations
attestations() {
    [[ -d $out ]] && return
    for who in builder1 builder2 builder3; do
        as "$who" "$tools/attest.sh" "$dist" "$who" "$out" >/dev/null 2>&1
    done
}
# as_it_was DIR: DIR equals the release and nothing is beside it.
as_it_was() {
    diff -r "$dist" "$1" && test -z "$(find "${1%/*}" -maxdepth 1 -name "${1##*/}?*")"
}
# The key "extending", exported before its expiry was extended, after,
# and both, as RELEASING.md says.
extending_key() {
    [[ -n ${fpr[extending]:-} ]] && return
    newkey extending 2d "$(date -u -d '-10 days' '+%F %T')"
    export_key extending >"$work/extending-keys.asc" 2>/dev/null
    GNUPGHOME=$work/gpg-extending gpg --batch --quick-set-expire "${fpr[extending]}" 1y 2>/dev/null
    export_key extending >"$work/extended-only.asc"
    cat "$work/extending-keys.asc" "$work/extended-only.asc" >"$work/extended-keys.asc"
}

# at_swap WHEN SIGNAL MAKE PARENT NAME PREFIX COMMAND...: starts COMMAND
# once signal-at-swap.py is ready; output in $work/out and $work/watch.
at_swap() {
    local when=$1 signal=$2 make=$3 parent=$4 name=$5 prefix=$6 pid target tries
    shift 6
    rm -f "$work/ready"
    # Own session, so it takes SIGINT as in the foreground; setsid execs
    # in place because a script's background job leads no process group.
    # shellcheck disable=SC2016 # its arguments
    "${default_signals[@]}" setsid bash -c \
        'while [[ ! -e $1 ]]; do sleep 0.05; done; exec "${@:2}"' - \
        "$work/ready" "$@" >"$work/out" 2>&1 &
    pid=$!
    target=$pid
    [[ $signal != INT ]] || target=-$pid
    timeout 300 /usr/bin/python3 "$trust/signal-at-swap.py" "$parent" "$name" \
        "$prefix" "$when" "$target" "$signal" "$make" "$work/ready" >"$work/watch" 2>&1 &
    for ((tries = 3000; tries; tries--)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    ((tries)) || { echo "at_swap: no end in 300 s" >>"$work/out"; kill -KILL -- "-$pid"; }
    wait "$pid"
    local status=$?
    wait "$!"
    # What it ran (sign.sh's verify) outlives a SIGKILL and leaves its
    # scratch as it ends: the next check waits for its whole session.
    for ((tries = 3000; tries; tries--)); do
        kill -0 -- "-$pid" 2>/dev/null || break
        sleep 0.1
    done
    ((tries)) || { echo "at_swap: its session did not end in 300 s" >>"$work/out"; kill -KILL -- "-$pid"; }
    return "$status"
}
# made_at_swap MAKE: the watcher found MAKE's name taken ("-": none).
made_at_swap() {
    [[ $1 == - ]] || grep -q "^signal-at-swap: no $1 made: File exists" "$work/watch"
}
# verdict TEXT HOW: fails with each of $problems, else passes.
verdict() {
    if ((${#problems[@]})); then
        fail "$1: $(printf '%s; ' "${problems[@]}")"
        tail -n 5 "$work/out" "$work/watch" >&2
    else
        pass "$1: $2"
    fi
}

# Hostile folders given to sign.sh and attest.sh: an unlisted file, links
# to the sentinel (a package, the signature), a FIFO.
hostile_kinds=(unlisted link signature-link fifo)
# hostile_folder KIND: makes it as $work/hostile; $pattern is its refusal.
hostile_folder() {
    local dir=$work/hostile
    rm -rf "$dir"
    cp -a "$dist" "$dir"
    case $1 in
    unlisted) echo notes >"$dir/notes.txt"
        pattern="notes.txt is not in SHA256SUMS" ;;
    link) rm "$dir/${rpms[0]}"
        ln -s "$work/sentinel/file" "$dir/${rpms[0]}"
        pattern="${rpms[0]}: not a regular file" ;;
    signature-link) ln -s "$work/sentinel/file" "$dir/SHA256SUMS.asc"
        pattern="SHA256SUMS.asc: not a regular file" ;;
    fifo) rm "$dir/$record_name"
        mkfifo "$dir/$record_name"
        pattern="$record_name: not a regular file" ;;
    esac
}
