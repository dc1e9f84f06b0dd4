#!/bin/sh
# The library exports exactly the names listed in the folder's exports*.txt.
set -eu
lib=$1
dir=$2
want=$(mktemp) have=$(mktemp)
trap 'rm -f "$want" "$have"' EXIT
cat "$dir"/exports*.txt | grep -E '^[A-Za-z_][A-Za-z0-9_]*$' | sort -u >"$want"
nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u >"$have"
if ! diff -u "$want" "$have"; then
    echo "exported names differ from $dir/exports*.txt (- missing, + extra)" >&2
    exit 1
fi
