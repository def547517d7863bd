# shellcheck shell=bash
# shellcheck disable=SC2154,SC2016 # set by the entry; bash -c takes arguments
# verify-release on downloads: partial, wrong use, --keep, stopped by
# signals, and hostile ones by class (not regular files, unsafe zips,
# files no build made, a changed byte, crafted names), each failing
# closed with the file and why. Sourced by tests/release-trust.sh.
attestations

# A partial download: every file present is checked; missing ones are
# named, and fail only when all are wanted.
mkdir "$work/partial"
cp "$signed"/{SHA256SUMS,SHA256SUMS.asc,unsigned.SHA256SUMS,"$zip_name"} "$work/partial/"
cp "$signed/$record_name" "$work/partial/"
(cd "$work/partial" && timeout 300 "$tools/verify-release.sh" . \
    --keyring ../release-keys.asc) >"$work/verdict" 2>&1
status=$?
if ((status == 0)); then pass "a partial download holds"; else
    fail "a partial download: exit status $status"
    cat "$work/verdict" >&2
fi
while IFS='|' read -r what line; do
    says "$what" "$line" "$work/verdict"
done <<EOF
a partial download: its zip is checked|ok:        $zip_name: its entries and, signatures off, its bytes are the unsigned zip's
a partial download: what is not here is said|not here:  $first
a key the user named is not called pinned|ok:        SHA256SUMS is signed by ${fpr[maintainer]}, a key of $work/release-keys.asc
EOF
refused "a partial download, all wanted" "FAILED: .*$first is missing" \
    verify "$work/partial" --complete
cp "$signed/SHA256SUMS" "$work/partial/notes.txt"
refused "a file SHA256SUMS does not list" "FAILED: .*notes.txt is not in SHA256SUMS" \
    verify "$work/partial"

# Wrong use exits 2 before anything is read.
for args in "--min-signatures 2" "--attestations $out --min-signatures 2" \
    "--builders $work/builders.asc --attestations $out --min-signatures 010" \
    "--builders $work/builders.asc --attestations $out --min-signatures 08" \
    "--builders $work/builders.asc --attestations $out --min-signatures -1" \
    "--builders $work/builders.asc --attestations $out --min-signatures +1" \
    "--builders $work/builders.asc --attestations $out --min-signatures 0" \
    "--builders $work/builders.asc --attestations $out --min-signatures 9223372036854775809" \
    "--builders $work/builders.asc --attestations $out --min-signatures 5" \
    "--attestations $out/missing --builders $work/builders.asc" "--unknown"; do
    # shellcheck disable=SC2086 # each case is words
    wrong_use "wrong use refused: ${args//$work/...}" '^verify-release: ' \
        "$tools/verify-release.sh" "$signed" --keyring "$work/release-keys.asc" $args
done

# --keep COPY makes the copy only when every check held. A failed run or
# a full disk at COPY leaves no COPY and no scratch; COPY inside the
# download, directly or by link, is wrong use.
ln -s "$signed" "$work/signed-link"
mkdir "$work/tiny"
while IFS='|' read -r case status pattern; do
    dir=$signed keep=$work/kept
    case $case in
    tampered) copy keep-tampered
        dir=$work/keep-tampered
        printf 'x' >>"$dir/$first" ;;
    inside) keep=$signed/kept ;;
    link) keep=$work/signed-link/kept ;;
    full) if ((EUID == 0)) && mount -t tmpfs -o size=100k tmpfs "$work/tiny" 2>/dev/null; then
            keep=$work/tiny/kept
        else
            echo "skip: --keep on a full disk (needs root to mount a tmpfs)"
            continue
        fi ;;
    esac
    exits "--keep: $case" "$status" "$pattern" verify "$dir" --keep "$keep"
    if [[ $case == holds ]]; then
        check "--keep: COPY holds the files checked" diff -r "$signed" "$keep"
        rm -r "$keep"
    elif [[ -e $keep ]]; then
        fail "--keep: $case: COPY was left"
        rm -rf "$keep"
    fi
    if compgen -G "${keep%/*}/.verify-release.*" >/dev/null; then
        fail "--keep: $case: scratch left beside COPY"
    fi
    [[ $case != full ]] || umount "$work/tiny"
done <<EOF
holds|0|^ok:        SHA256SUMS is signed
tampered|1|FAILED:    $first does not match SHA256SUMS
inside|2|--keep .*/signed/kept is in the folder being checked
link|2|--keep .*/signed-link/kept is in the folder being checked
full|1|FAILED:    $work/tiny/kept/.*: No space left on device
EOF
# Stopped by SIGTERM, SIGINT or SIGHUP while a waiting sqv judges: exit
# 128 + signal, a line saying so, no traceback, no COPY or scratch left.
mkdir "$work/slow-bin"
printf '#!/bin/sh\ntouch "%s"\nexec sleep 300\n' "$work/asked" >"$work/slow-bin/sqv"
chmod +x "$work/slow-bin/sqv"
for sig in TERM INT HUP; do
    rm -f "$work/asked"
    # A script's background job ignores SIGINT; restore it, and the
    # others, as from a terminal.
    PATH=$work/slow-bin:$PATH "${default_signals[@]}" \
        "$tools/verify-release.sh" "$signed" --keyring "$work/release-keys.asc" \
        --keep "$work/kept" >"$work/out" 2>&1 &
    pid=$!
    for _ in $(seq 300); do [[ -e $work/asked ]] && break; sleep 0.1; done
    kill -s "$sig" "$pid"
    for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -s KILL "$pid" 2>/dev/null
    wait "$pid"
    status=$?
    want=$((128 + $(kill -l "$sig")))
    what="verify-release --keep, stopped by SIG$sig"
    if [[ ! -e $work/asked ]]; then
        fail "$what: sqv was never asked: $(tail -n 3 "$work/out")"
    elif ((status != want)); then
        fail "$what: exit status $status, not $want: $(tail -n 3 "$work/out")"
    elif ! grep -q "^verify-release: stopped by SIG$sig" "$work/out" ||
        grep -q Traceback "$work/out"; then
        fail "$what: said:"
        cat "$work/out" >&2
    elif [[ -e $work/kept ]] || compgen -G "$work/.verify-release.*" >/dev/null ||
        [[ -n $(ls -A "$work/tmp") ]]; then
        fail "$what: COPY or scratch left:"
        ls -Ad "$work"/kept "$work"/.verify-release.* "$work"/tmp/* >&2
    else
        pass "$what: no COPY, no scratch"
    fi
done

# What is not a release file is refused from the listing before any file
# is opened (a FIFO would hang a reader), each named and escaped.
for kind in link fifo folder unpacked hidden newline; do
    copy "odd-$kind"
    dir=$work/odd-$kind
    case $kind in
    link)
        rm "$dir/$first"
        ln -s /etc/passwd "$dir/$first"
        pattern="FAILED:    $first: not a regular file"
        ;;
    fifo)
        rm "$dir/$record_name"
        mkfifo "$dir/$record_name"
        pattern="FAILED:    $record_name: not a regular file"
        ;;
    folder)
        mkdir "$dir/x.zip"
        pattern="FAILED:    x.zip: not a regular file"
        ;;
    unpacked)
    # As a user who unpacks a tarball where it was saved leaves it.
        mkdir "$dir/${source%.tar.gz}"
        pattern="FAILED:    ${source%.tar.gz}: not a regular file but a folder, named as the one $source here makes .*tar -dzf $source"
        ;;
    hidden)
        touch "$dir/.hidden"
        pattern="FAILED:    '.hidden': no plain file name"
        ;;
    newline)
        touch "$dir/a"$'\n'"ok:        forged"
        pattern="FAILED:    'a\\\\nok:        forged': no plain file name"
        ;;
    esac
    refused "a download holding a $kind" "$pattern" verify "$dir"
    if grep -q '^ok:' "$work/out"; then fail "a $kind: a line says ok:"; fi
done
# A folder name with a line end prints no forged line either.
copy $'named\nok:        forged'
refused "a folder named with a line end" "FAILED:    SHA256SUMS.asc" \
    bash -c 'sed -i "1{s/^0/1/;t;s/^./0/}" "$1/SHA256SUMS" && "$2" "$1" --keyring "$3"' - \
    "$work/named"$'\n'"ok:        forged" "$tools/verify-release.sh" "$work/release-keys.asc"
if grep -q '^ok:        forged' "$work/out"; then fail "a folder's name forged a line"; fi

# Zips with entries outside the scratch folder, a link and a file through
# it, a name twice, an extra entry: refused, nothing unpacked. First
# unsigned, then signed, so the zip's own check must refuse them.
while IFS='|' read -r kind pattern; do
    for how in unsigned signed; do
        copy "zip-$kind-$how"
        craft zip "$kind" "$work/zip-$kind-$how/$zip_name" "$signed/$zip_name" \
            "$work/sentinel" "$exe_name" 2>/dev/null
        if [[ $how == unsigned ]]; then
            refused "a zip with an entry $kind, not signed" \
                "FAILED:    $zip_name does not match SHA256SUMS" verify "$work/zip-$kind-$how"
        else
            resign "$work/zip-$kind-$how"
            refused "a zip with an entry $kind, signed" "FAILED:    $zip_name.*$pattern" \
                verify "$work/zip-$kind-$how"
        fi
    done
done <<'EOF'
absolute|is no plain relative path
dotdot|is no plain relative path
link|is no regular file
twice|is there twice
extra|is not the zip unsigned.SHA256SUMS lists
EOF

# What no build made: a file in the maintainer's sums but not the
# unsigned ones, and one changed where no signature goes.
copy unvouched
cp "$signed/$first" "$work/unvouched/greet_9.9.9_amd64.deb"
resign "$work/unvouched"
refused "a file no build made" \
    "FAILED:    greet_9.9.9_amd64.deb is in SHA256SUMS but not in unsigned.SHA256SUMS" \
    verify "$work/unvouched"
copy changed-deb
printf 'x' >>"$work/changed-deb/$first"
resign "$work/changed-deb"
refused "a changed .deb, signed" "FAILED:    $first differs from unsigned.SHA256SUMS" \
    verify "$work/changed-deb"

# A changed byte fails the checks that cover it, naming the file.
for name in SHA256SUMS unsigned.SHA256SUMS SHA256SUMS.asc $(record files "$dist"); do
    copy tampered
    # Change the middle byte to another letter, so armour and headers
    # still parse.
    size=$(stat -c %s "$work/tampered/$name")
    byte=$(head -c $((size / 2 + 1)) "$work/tampered/$name" | tail -c 1 | tr -d '\0')
    [[ $byte == x ]] && byte=y || byte=x
    printf '%s' "$byte" |
        dd of="$work/tampered/$name" bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
    pattern=$name
    [[ $name == SHA256SUMS* ]] && pattern=SHA256SUMS
    refused "a changed byte in $name" "FAILED: .*$pattern" verify "$work/tampered"
done
# A listed name that is shell or sed text is refused and runs nothing.
copy crafted
crafted='x;s/.*/touch pwned/e;#.rpm'
printf '%064d  %s\n' 0 "$crafted" >>"$work/crafted/unsigned.SHA256SUMS"
resign "$work/crafted"
refused "a crafted name in unsigned.SHA256SUMS" "FAILED: .*'$crafted' is no file name" \
    verify "$work/crafted"
check "a crafted name ran nothing" test ! -e "$work/crafted/pwned"

# Lesser cases: a SHA256SUMS line with a form feed (one line to
# sha256sum, two to a reader splitting at any break) is read as sha256sum
# reads it and refused for its name; an .rpm the record says is signed
# but is not fails; a TMPDIR with a line end changes nothing.
copy formfeed
printf '%s  %s\f%s  notes.txt\n' "$(sha256sum <"$signed/$first" | cut -d' ' -f1)" \
    "$first" "$(sha256sum <"$signed/$first" | cut -d' ' -f1)" >>"$work/formfeed/SHA256SUMS"
sign_sums "$work/formfeed" maintainer
refused "a form feed in a line of SHA256SUMS" "FAILED:    SHA256SUMS, line .* is no file name" \
    verify "$work/formfeed"
for rpm in "${rpms[@]}"; do
    copy unsigned-rpm
    cp "$dist/$rpm" "$work/unsigned-rpm/$rpm"
    resign "$work/unsigned-rpm"
    refused "an unsigned .rpm that its record says rpm signs" \
        "FAILED:    $rpm: rpm -K with the maintainer's key" verify "$work/unsigned-rpm"
done
mkdir "$work/line"$'\n'"end"
check "verify-release: a TMPDIR whose name holds a line end" env \
    TMPDIR="$work/line"$'\n'"end" timeout 300 "$tools/verify-release.sh" "$signed" \
    --keyring "$work/release-keys.asc"
