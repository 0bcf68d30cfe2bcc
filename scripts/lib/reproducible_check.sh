#!/usr/bin/env bash
# scripts/package --reproducible-check: the commit of this checkout, cloned
# twice at paths of different lengths and packaged in each (the second with
# the search-path variables of compilers and linkers pointing at folders of
# decoys), must give the same bytes in every file of the archive and the same
# zip; neither archive may name its clone's folders. Prints each file that
# differs, and exits 1 when one does.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/environment.sh"

# A tree without git's history (an exported tarball) is copied as it is
# instead: the same bytes, from two folders.
commit=$(pk_commit)
if [ -z "$commit" ]; then
    echo "note: $root is not a git checkout; the check copies its files, build/ left out" >&2
elif [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "note: the checkout has uncommitted changes; the check builds commit $commit alone" >&2
fi
work="$root/build/reproducible"
rm -rf "$work"
mkdir -p "$work"
first="$work/a"
second="$work/second-clone-at-a-longer-path/b"

# Decoys: headers and import libraries of the names a build takes (the
# resource compiler's winver.h among them), each of which breaks the build
# that reads it.
decoys="$work/decoys"
mkdir -p "$decoys/include" "$decoys/lib"
for header in windows.h winver.h stdint.h string cstdint; do
    echo '#error "a search path of the caller'"'"'s environment reached the compile"' >"$decoys/include/$header"
done
for library in kernel32 stdc++ pthread; do
    echo 'not an archive: a search path of the caller'"'"'s environment reached the link' \
        >"$decoys/lib/lib$library.a"
done

package_clone() { # folder [VAR=value...]
    local folder=$1
    shift
    if [ -n "$commit" ]; then
        git clone -q --no-hardlinks "$root" "$folder"
        git -C "$folder" checkout -q "$commit"
    else
        mkdir -p "$folder"
        tar -C "$root" --exclude=./build -cf - . | tar -C "$folder" -xf -
    fi
    echo "=== packaging ${commit:-the tree} in $folder" >&2
    env "$@" "$folder/scripts/package" --archive-only >"$folder.log" 2>&1 ||
        { tail -n 40 "$folder.log" >&2; echo "packaging in $folder failed ($folder.log)" >&2; return 1; }
}
package_clone "$first" &
first_job=$!
mkdir -p "$(dirname "$second")"
package_clone "$second" LIBRARY_PATH="$decoys/lib" CPATH="$decoys/include" \
    CPLUS_INCLUDE_PATH="$decoys/include" C_INCLUDE_PATH="$decoys/include" \
    LIB="$decoys/lib" INCLUDE="$decoys/include" &
second_job=$!
status=0
wait $first_job || status=1
wait $second_job || status=1
[ $status -eq 0 ] || exit 1

problems=0
unpack() { # clone -> the unpacked archive's folder
    local zip
    zip=$(ls "$1"/build/package/*.zip)
    rm -rf "$1/build/package/compared"
    mkdir -p "$1/build/package/compared"
    (cd "$1/build/package/compared" && cmake -E tar xf "$zip")
    echo "$1/build/package/compared"
}
a=$(unpack "$first")
b=$(unpack "$second")
(cd "$a" && find . -type f | sort) >"$work/files-a.txt"
(cd "$b" && find . -type f | sort) >"$work/files-b.txt"
if ! diff "$work/files-a.txt" "$work/files-b.txt" >"$work/files.diff"; then
    echo "the archives hold different files:" >&2
    cat "$work/files.diff" >&2
    problems=1
fi
count=0
differing=0
while read -r file; do
    count=$((count + 1))
    [ -f "$b/$file" ] || continue
    if ! cmp -s "$a/$file" "$b/$file"; then
        echo "differs: ${file#./} ($(cmp -l "$a/$file" "$b/$file" 2>/dev/null | wc -l) bytes)" >&2
        differing=$((differing + 1))
    fi
done <"$work/files-a.txt"
[ $differing -eq 0 ] || problems=1
sum_a=$(sha256sum "$first"/build/package/*.zip | cut -d' ' -f1)
sum_b=$(sha256sum "$second"/build/package/*.zip | cut -d' ' -f1)
echo "$count files compared, $differing differ"
echo "zip SHA-256: $sum_a ($first)"
echo "zip SHA-256: $sum_b ($second)"
[ "$sum_a" = "$sum_b" ] || { echo "the zips differ" >&2; problems=1; }
python3 "$root/scripts/lib/scan_paths.py" "$a" "$first" || problems=1
python3 "$root/scripts/lib/scan_paths.py" "$b" "$second" "$decoys" || problems=1
[ $problems -eq 0 ] && echo "reproducible: every file and the zip are the same"
exit $problems
