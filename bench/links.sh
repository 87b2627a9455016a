#!/bin/sh
# Items with symbolic links through the built zembrick-cli, unpacked again
# by res/arc x and compared with the tree they came from: diff -r (links
# compared as links, never followed) and the sorted list of links with their
# targets. Usage: bench/links.sh BUILD_DIR WORK_DIR LEVEL SOURCE...
# Each SOURCE folder is copied (cp -a) as a folder item, and packed as a
# tar.gz item too (ITEMS="folder tgz txz" in the environment picks the items:
# txz is the tree as .tar.xz, xz -9; TASKS=N runs N trials at once). A SOURCE may be an unpacked Debian
# source package (apt-get source --download-only PKG; dpkg-source -x). Prints
# one line per item: input and result bytes, wall and user+sys seconds, the
# load average before it, the links in the result, and "same" or what
# differs.
set -eu
build=$(realpath "$1") work=$2 level=$3 items=${ITEMS:-folder tgz} tasks=${TASKS:-1}
shift 3
cli=$build/bin/zembrick-cli arc=$build/bin/res/arc
mkdir -p "$work"
work=$(realpath "$work")
links() { (cd "$1" && find . -type l -printf '%p -> %l\n' | sort); }
one() { # name item tree
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    in=$(du -sb "$2" | cut -f1)
    /usr/bin/time -f '%e %U %S' -o "$work/$1.time" "$cli" --quiet --json --level "$level" --tasks "$tasks" "$2" >"$work/$1.json" || true
    result=$(sed -n 's/.*"result": *"\([^"]*\)".*/\1/p' "$work/$1.json")
    if [ -z "$result" ]; then
        echo "$1 no result: $(cat "$work/$1.json")"
        return
    fi
    out=$work/$1.out
    rm -rf "$out" && mkdir "$out"
    /usr/bin/time -f '%e %U %S' -o "$work/$1.xtime" "$arc" x "$result" -dp"$out" >/dev/null
    verdict=same
    diff -r --no-dereference "$3" "$out" >"$work/$1.diff" 2>&1 || verdict="diff -r differs"
    [ "$(links "$3")" = "$(links "$out")" ] || verdict="$verdict; links differ"
    set -- "$1" "$in" "$(stat -c %s "$result")" $(cat "$work/$1.time") "$load" "$verdict" "$(links "$out" | wc -l)" $(cat "$work/$1.xtime")
    echo "$1 in=$2 out=$3 wall=$4 cpu=$(echo "$5 + $6" | bc) load=[$7] links=$9 x-wall=${10} x-cpu=$(echo "${11} + ${12}" | bc) $8"
}
for src in "$@"; do
    name=$(basename "$src")
    # The results of an earlier run too: the tar.xz's result is named
    # NAME.tar_optimized-2.arc beside the tar.gz's.
    rm -rf "${work:?}/$name" "$work/$name.tar.gz" "$work/$name.tar.xz" "$work/$name"_optimized*.arc \
        "$work/$name".tar_optimized*.arc
    for item in $items; do
        case $item in
        folder) cp -a "$src" "$work/$name" && one "$name" "$work/$name" "$src" ;;
        tgz) tar -czf "$work/$name.tar.gz" -C "$src" . && one "$name.tar.gz" "$work/$name.tar.gz" "$src" ;;
        txz) tar -cf - -C "$src" . | xz -9 >"$work/$name.tar.xz" && one "$name.tar.xz" "$work/$name.tar.xz" "$src" ;;
        *) echo "unknown item $item (folder, tgz, txz)" >&2; exit 2 ;;
        esac
    done
done
