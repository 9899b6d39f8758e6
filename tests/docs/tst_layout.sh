#!/bin/sh
# Holds the folder table of docs/DEVELOPING.md to the tree: each code folder's row names
# every library and program its CMakeLists.txt defines, and every source file in it (by its
# name, with or without the extension).
# Usage: tst_layout.sh SOURCE_DIR
set -eu
root=$1
page=$root/docs/DEVELOPING.md
failures=0
checked=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The row of the layout table for folder $1 ("| `support/` | ... |"), empty when none.
row_of() {
    grep -F "| \`$1/\` |" "$page" | head -n 1
}

for cmake in "$root"/*/CMakeLists.txt "$root"/*/*/CMakeLists.txt; do
    dir=$(dirname "$cmake")
    folder=${dir#"$root"/}
    case $folder in
        tests | tests/* | bench | packaging | translations | docs | scripts | tools) continue ;;
    esac
    row=$(row_of "$folder")
    if [ -z "$row" ]; then
        fail "docs/DEVELOPING.md has no row for $folder/"
        continue
    fi
    targets=$(printf '%s\n' "$row" | awk -F'|' '{ print $3 }')
    holds=$(printf '%s\n' "$row" | awk -F'|' '{ for (i = 4; i < NF; ++i) print $i }')
    for target in $(sed -n 's/^[[:space:]]*\(add_library\|add_executable\|qt_add_executable\)(\([A-Za-z0-9_.-]*\)[[:space:])].*/\2/p' "$cmake"); do
        checked=$((checked + 1))
        case $targets in
            *"\`$target\`"*) ;;
            *) fail "$folder/: the target $target is not in its row" ;;
        esac
    done
    for file in "$dir"/*.h "$dir"/*.cpp "$dir"/*.ui; do
        [ -e "$file" ] || continue
        name=$(basename "$file")
        stem=${name%.*}
        checked=$((checked + 1))
        case $holds in
            *"$name"* | *"\`$stem\`"* | *"\`$stem."* | *"($stem)"* | *"\`$stem\`,"*) ;;
            *) fail "$folder/: $name is not named in its row" ;;
        esac
    done
done

if [ "$checked" -eq 0 ]; then
    echo "FAIL: nothing was checked (is $root the source folder?)"
    exit 1
fi
if [ "$failures" -ne 0 ]; then
    echo "$failures of $checked names are missing from the folder table"
    exit 1
fi
echo "$checked names, all in the folder table"
