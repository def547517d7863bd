# shellcheck shell=bash
# Reads the commit a checkout has out from git's objects alone: no
# attribute, filter, hook, fsmonitor, config or GIT_ variable runs or
# changes a byte. Source after command-line.sh, once `tool` is set:
#   commit_open CHECKOUT SCRATCH  sets `commit`; SCRATCH: a bare git on
#                                 CHECKOUT's objects (the caller removes it)
#   commit_time                   the commit's time (%ct)
#   commit_tree DIR               the commit's files, each checked by blob
#   checkout_changes              each path where CHECKOUT is not the commit
#   commit_git ARG...             git with all that off (-C DIR: a checkout)
# On failure each says why on stderr and returns 1.

# shellcheck disable=SC2154 # tool is the sourcing tool's
# commit_git [--objects] ARG...: git as above; --objects runs it in SCRATCH.
commit_git() {
    local objects=false name
    [[ $1 != --objects ]] || { objects=true; shift; }
    (
        for name in $(compgen -e); do
            [[ $name != GIT_* ]] || unset "$name"
        done
        # No system or user config, no replaced objects, no lazy fetch: a
        # partial clone's fetch would run the checkout's uploadpack or ssh.
        # protocol.allow=never below does the same for git before 2.39.4.
        export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null \
            GIT_ATTR_NOSYSTEM=1 GIT_NO_REPLACE_OBJECTS=1 GIT_NO_LAZY_FETCH=1
        # SCRATCH's index holds the commit's tree, for check-attr.
        if $objects; then
            export GIT_DIR=$commit_scratch GIT_OBJECT_DIRECTORY=$commit_objects
        fi
        # The checkout's own config is still read: these override what in it
        # runs a program. Its info/attributes cannot be turned off, so what
        # reads files through attributes runs in SCRATCH.
        exec git -c core.fsmonitor=false -c core.hooksPath=/dev/null \
            -c core.attributesFile=/dev/null -c protocol.allow=never "$@"
    )
}

# commit_read NAME: reads standard input up to the next NUL into NAME.
# Bytes, not characters: in a UTF-8 locale read takes a NUL after a lead
# byte (a Latin-1 name's \351) as part of a character, joining two paths.
commit_read() { LC_ALL=C IFS= read -r -d '' "$1"; }

# commit_open CHECKOUT SCRATCH: see the top of this file.
commit_open() {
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

# commit_trees: checks every tree of the commit against its id. Git checks
# blobs and the root tree as it reads them, but not the trees below: an
# object file swapped for another's would pass.
commit_trees() {
    local entry id got root
    # Listed to a file first, so a listing that fails is not an empty one.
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

# commit_time: the committer's time, from the commit object itself; git
# log would walk to a parent that a shallow clone lacks.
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

# commit_tree DIR: the commit's files into DIR, a new or empty folder.
commit_tree() {
    local dir=$1 differences
    [[ $dir == /* ]] || dir=$PWD/$dir
    mkdir -p -- "$dir" || return 1
    if [[ -n $(ls -A -- "$dir") ]]; then
        echo "$tool: $(shown "$dir") is not empty" >&2
        return 1
    fi
    # In SCRATCH, git archive takes attributes from the commit alone. Its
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

# checkout_changes: each path where the checkout is not the commit, one a
# line with what differs; nothing if none.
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
    # What is staged: the index against the commit.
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

# commit_differences DIR archive|checkout: each commit file DIR does not
# hold with the commit's bytes, kind and x bit, hashed as is (--no-filters)
# against the blob ids, export-subst files with $Format:%ct$ filled in. For
# an archive, also each file not in the commit.
commit_differences() {
    local dir=$1 kind=$2 entry mode id path file want got content time=''
    local -A listed=() subst=()
    local changed=() files=() wants=() paths=() i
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
            files+=("$file") wants+=("$want") paths+=("$path")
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
    commit_hashes "${files[@]}" >"$commit_scratch/hashes" || return 1
    for i in "${!files[@]}"; do
        read -r got || return 1
        [[ $got == "${wants[i]}" ]] || changed+=("${paths[i]}")
    done <"$commit_scratch/hashes"
    commit_converted "$kind" "${changed[@]}" || return 1
    if [[ $kind == archive ]]; then
        while commit_read path; do
            [[ -n ${listed[$path]:-} ]] ||
                echo "$(shown "$path"): not in the commit"
        done < <(find "$dir" -mindepth 1 ! -type d -printf '%P\0')
    fi
}

# commit_hashes FILE...: the blob id of each FILE's bytes, one a line,
# from one git. It reads a line that starts with " as a C-quoted path, so
# every path is quoted: a name may hold a newline.
commit_hashes() {
    (($#)) || return 0
    local file
    {
        LC_ALL=C # bytes, not characters, as in commit_read
        for file; do
            file=${file//\\/\\\\} file=${file//\"/\\\"} file=${file//$'\n'/\\n}
            printf '"%s"\n' "$file"
        done
    } | commit_git --objects hash-object --no-filters --stdin-paths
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
