# shellcheck shell=bash
# The files of the commit a git checkout has out, from git's objects alone:
# no attribute, filter, textconv, hook or fsmonitor of the checkout's git
# config, nor of the user's or the system's, nor a GIT_ variable, runs or
# changes a byte. Sourced once a tool has set `tool`, its name in messages:
#
#   commit_git ARG...            git with none of those (-C DIR for a checkout)
#   commit_open CHECKOUT SCRATCH finds CHECKOUT's commit (sets `commit`) and
#                                makes SCRATCH, a new bare git folder with no
#                                settings of its own that reads CHECKOUT's
#                                objects; the caller removes it
#   commit_time                  the commit's time (git's %ct)
#   commit_tree DIR              the commit's files, as git archive gives
#                                them, each proven against its blob, in
#                                DIR, a new or empty folder
#   checkout_changes             each path where CHECKOUT is not the commit,
#                                one a line with what differs; nothing if none
#
# Each function says what went wrong on standard error and returns 1.

# shellcheck disable=SC2154 # tool is the sourcing tool's
commit_git() { # [--objects] ARG...: --objects, in SCRATCH
    local objects=false name
    [[ $1 != --objects ]] || { objects=true; shift; }
    (
        for name in $(compgen -e); do
            [[ $name != GIT_* ]] || unset "$name"
        done
        # No system or user config; replaced objects are not the commit's;
        # no object fetched: a partial clone's fetch would run the
        # checkout's remote.*.uploadpack or ssh (protocol.allow below for
        # a git older than GIT_NO_LAZY_FETCH, 2.39.4).
        export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null \
            GIT_ATTR_NOSYSTEM=1 GIT_NO_REPLACE_OBJECTS=1 GIT_NO_LAZY_FETCH=1
        # SCRATCH's index holds the commit's tree, for check-attr.
        if $objects; then
            export GIT_DIR=$commit_scratch GIT_OBJECT_DIRECTORY=$commit_objects
        fi
        # A checkout's own config is read still: these settings override
        # what in it runs a program. Its info/attributes cannot be switched
        # off, so what reads files through attributes runs in SCRATCH.
        exec git -c core.fsmonitor=false -c core.hooksPath=/dev/null \
            -c core.attributesFile=/dev/null -c protocol.allow=never "$@"
    )
}

# commit_read NAME: what standard input holds up to its next NUL, into
# NAME, byte by byte: in a UTF-8 locale read takes the NUL after a byte
# that begins a character (a Latin-1 name's \351) for part of it, and so
# the next path with the one before.
commit_read() { LC_ALL=C IFS= read -r -d '' "$1"; }

commit_open() { # CHECKOUT SCRATCH
    local format
    commit_checkout=$(cd "$1" && pwd -P) || return 1
    commit_scratch=$2
    [[ $commit_scratch == /* ]] || commit_scratch=$PWD/$commit_scratch
    if ! commit=$(commit_git -C "$commit_checkout" rev-parse --verify -q 'HEAD^{commit}'); then
        if commit=$(commit_git -C "$commit_checkout" rev-parse --verify -q HEAD); then
            echo "$tool: $commit_checkout has $commit checked out, which its" \
                "objects do not hold as a commit (missing, left to a fetch, or" \
                "damaged)" >&2
        else
            echo "$tool: $commit_checkout has no commit checked out" >&2
        fi
        return 1
    fi
    commit_objects=$(commit_git -C "$commit_checkout" rev-parse \
        --path-format=absolute --git-path objects) || return 1
    format=$(commit_git -C "$commit_checkout" rev-parse --show-object-format) ||
        return 1
    # No templates: no hooks, not even samples.
    commit_git init -q --bare --template= --object-format="$format" \
        "$commit_scratch" || return 1
    commit_git --objects read-tree "$commit" || return 1
    commit_git --objects ls-tree -r -z --full-tree "$commit" \
        >"$commit_scratch/tree" || return 1
    commit_trees
}

# commit_trees: every tree of the commit is the one its id names. Git
# checks a blob's bytes and the root tree's as it reads them, not those
# of a tree below: an object file swapped for another's would pass.
commit_trees() {
    local entry id got root
    # Listed first, so that a listing that fails is not an empty one.
    root=$(commit_git --objects rev-parse "$commit^{tree}") || return 1
    commit_git --objects ls-tree -r -t -d -z --full-tree "$commit" \
        >"$commit_scratch/trees" || return 1
    printf '040000 tree %s\t.\0' "$root" >>"$commit_scratch/trees"
    while commit_read entry; do
        id=${entry%%$'\t'*} id=${id##* }
        got=$(commit_git --objects cat-file tree "$id" |
            commit_git --objects hash-object -t tree --stdin) || return 1
        [[ $got == "$id" ]] || {
            echo "$tool: tree $id of commit $commit is another tree's" \
                "bytes: the checkout's objects are damaged" >&2
            return 1
        }
    done <"$commit_scratch/trees"
}

# The committer's time, from the commit itself: git log would walk to a
# parent that a shallow clone has not.
commit_time() {
    local line
    while LC_ALL=C IFS= read -r line && [[ -n $line ]]; do
        if [[ $line =~ ^committer\ .*\ ([0-9]+)\ [-+][0-9]{4}$ ]]; then
            echo "${BASH_REMATCH[1]}"
            return 0
        fi
    done < <(commit_git --objects cat-file commit "$commit")
    echo "$tool: commit $commit names no committer's time" >&2
    return 1
}

commit_tree() { # DIR
    local dir=$1 differences
    [[ $dir == /* ]] || dir=$PWD/$dir
    mkdir -p -- "$dir" || return 1
    if [[ -n $(ls -A -- "$dir") ]]; then
        echo "$tool: $(shown "$dir") is not empty" >&2
        return 1
    fi
    # In SCRATCH, git archive takes attributes from the commit alone: its
    # export-subst writes the commit's time into packaging/source-date-epoch.
    if ! commit_git --objects archive --format=tar -o "$commit_scratch/tree.tar" \
        "$commit" || ! tar -x -C "$dir" -f "$commit_scratch/tree.tar"; then
        echo "$tool: git archive $commit failed (above)" >&2
        return 1
    fi
    rm -- "$commit_scratch/tree.tar"
    differences=$(commit_differences "$dir" archive) || return 1
    [[ -z $differences ]] && return 0
    echo "$tool: git archive did not give the commit's files:" >&2
    echo "$differences" >&2
    return 1
}

checkout_changes() {
    local entry path want got
    local -A entries=()
    commit_differences "$commit_checkout" checkout || return 1
    commit_git -C "$commit_checkout" ls-files -s -z >"$commit_scratch/index.list" ||
        return 1
    while commit_read entry; do
        path=${entry#*$'\t'} want=${entry%%$'\t'*}
        entries[$path]="${want%% *} ${want##* }"
    done <"$commit_scratch/tree"
    # The index, against the commit: what is staged.
    while commit_read entry; do
        path=${entry#*$'\t'} got=${entry%%$'\t'*}
        if [[ ${got##* } != 0 ]]; then
            echo "$(shown "$path"): not merged"
        elif [[ ${entries[$path]:-} != "${got% *}" ]]; then
            echo "$(shown "$path"): staged"
        fi
        # Quoted whole: unset would expand a \$(...) in the path again.
        unset -v 'entries[$path]'
    done <"$commit_scratch/index.list"
    for path in "${!entries[@]}"; do
        echo "$(shown "$path"): staged for removal"
    done
    while commit_read path; do
        echo "$(shown "$path"): not in git"
    done < <(commit_git -C "$commit_checkout" ls-files -o -z --exclude-standard \
        --directory --no-empty-directory)
}

# shellcheck source=lib/shell/command-line.sh
. "$(dirname "${BASH_SOURCE[0]}")/command-line.sh" # shown, for paths

# commit_differences DIR archive|checkout: each file of the commit that DIR
# does not hold as the commit's bytes, kind and executable bit; and, in an
# archive, each file that is not the commit's. The bytes are hashed as
# they are (--no-filters), against the blob's id in the commit's tree; an
# archive's export-subst files against their blob with $Format:%ct$ written.
commit_differences() {
    local dir=$1 kind=$2 entry mode id path file want got content time=''
    local -A listed=() subst=()
    local changed=()
    if [[ $kind == archive ]]; then
        while commit_read path && commit_read _ &&
            commit_read got; do
            [[ $got != set ]] || subst[$path]=1
        done < <(commit_git --objects ls-tree -r -z --name-only --full-tree "$commit" |
            commit_git --objects check-attr --cached -z --stdin export-subst)
        time=$(commit_time) || return 1
    fi
    while commit_read entry; do
        mode=${entry%% *} id=${entry%%$'\t'*} path=${entry#*$'\t'}
        id=${id##* } file=$dir/$path
        listed[$path]=1
        case $mode in
        100644 | 100755)
            if [[ ! -e $file && ! -L $file ]]; then
                echo "$(shown "$path"): missing, where the commit has it"
                continue
            elif [[ -L $file || ! -f $file ]]; then
                echo "$(shown "$path"): not a file, as in the commit"
                continue
            fi
            got=$(stat -c %A -- "$file") || return 1
            if [[ ${got:3:1} == x && $mode == 100644 ]]; then
                echo "$(shown "$path"): executable, where the commit's is not"
            elif [[ ${got:3:1} != x && $mode == 100755 ]]; then
                echo "$(shown "$path"): not executable, where the commit's is"
            fi
            want=$id
            if [[ -n ${subst[$path]:-} ]]; then
                content=$(commit_git --objects cat-file blob "$id" && echo .) ||
                    return 1
                content=${content%.}
                content=${content//"\$Format:%ct\$"/$time}
                if [[ $content == *"\$Format:"* ]]; then
                    echo "$(shown "$path"): a \$Format: of export-subst" \
                        "other than %ct, which $tool cannot check"
                    continue
                fi
                want=$(printf %s "$content" |
                    commit_git --objects hash-object --no-filters --stdin) || return 1
            fi
            got=$(commit_git --objects hash-object --no-filters -- "$file") ||
                return 1
            [[ $got == "$want" ]] || changed+=("$path")
            ;;
        120000)
            if [[ ! -L $file ]]; then
                echo "$(shown "$path"): not a link, as in the commit"
                continue
            fi
            content=$(readlink -- "$file" && echo .) || return 1
            content=${content%$'\n.'}
            got=$(printf %s "$content" |
                commit_git --objects hash-object --no-filters --stdin) || return 1
            [[ $got == "$id" ]] ||
                echo "$(shown "$path"): a link to another place than the commit's"
            ;;
        *)
            echo "$(shown "$path"): a submodule (mode $mode), which" \
                "the commit's files leave out"
            ;;
        esac
    done <"$commit_scratch/tree"
    commit_converted "$kind" "${changed[@]}" || return 1
    if [[ $kind == archive ]]; then
        while commit_read path; do
            [[ -n ${listed[$path]:-} ]] ||
                echo "$(shown "$path"): not in the commit"
        done < <(find "$dir" -mindepth 1 ! -type d -printf '%P\0')
    fi
}

# commit_converted archive|checkout PATH...: says that each PATH is not
# the commit's bytes, and for a checkout's, what of its git attributes and
# settings converts files when git writes them.
commit_converted() {
    local kind=$1 path attribute value said
    local -A why=()
    shift
    (($#)) || return 0
    if [[ $kind == checkout ]]; then
        while commit_read path && commit_read attribute &&
            commit_read value; do
            case $value in
            unspecified) continue ;;
            set) said=$attribute ;;
            unset) said=-$attribute ;;
            *) said=$attribute=$value ;;
            esac
            why[$path]+=" $said"
        done < <(printf '%s\0' "$@" | commit_git -C "$commit_checkout" \
            check-attr -z --stdin filter text eol ident working-tree-encoding)
        for attribute in core.autocrlf core.eol; do
            value=$(commit_git -C "$commit_checkout" config --get "$attribute") ||
                continue
            # What changes nothing on this system, left unsaid.
            [[ ! $value =~ ^(false|lf|native)$ ]] || continue
            for path; do why[$path]+=" $attribute=$value"; done
        done
    fi
    for path; do
        said="$(shown "$path"): not the commit's bytes"
        [[ -z ${why[$path]:-} ]] ||
            said+=" (git converts it, as these say:${why[$path]})"
        echo "$said"
    done
}
