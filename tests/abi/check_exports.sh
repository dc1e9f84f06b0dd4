#!/bin/sh
# check_exports.sh LIB LIST [NM]: the library exports exactly the names of its export list
# (NM: the target's nm in a cross build; default nm).
set -eu
lib=$1
list=$2
nm=${3:-nm}
want=$(mktemp) have=$(mktemp)
trap 'rm -f "$want" "$have"' EXIT
grep -E '^[A-Za-z_][A-Za-z0-9_]*$' "$list" | sort -u >"$want"
"$nm" -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u >"$have"
if ! diff -u "$want" "$have"; then
    echo "exported names differ from $list (- missing, + extra)" >&2
    exit 1
fi
