#!/bin/sh
# install-deps.sh as a user without sudo: it names the packages and what to run as root,
# and changes nothing.
set -eu
script=$1
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
# Only these commands exist: a user (uid 1000) on whose machine nothing is installed.
printf '#!/bin/sh\necho 1000\n' >"$fake/id"
printf '#!/bin/sh\nexit 1\n' >"$fake/dpkg-query"
printf '#!/bin/sh\necho apt-get ran >&2\nexit 99\n' >"$fake/apt-get"
chmod +x "$fake/id" "$fake/dpkg-query" "$fake/apt-get"
ln -s "$(command -v grep)" "$fake/grep"
rc=0
out=$(PATH=$fake /bin/sh "$script" 2>&1) || rc=$?
[ "$rc" -eq 1 ] || { echo "exit status $rc, wanted 1: $out"; exit 1; }
case "$out" in
    *"no sudo); as root, run:"*"apt-get install -y --no-install-recommends "*cmake*) ;;
    *) echo "no advice to run as root: $out"; exit 1 ;;
esac
case "$out" in *"apt-get ran"*|*"not found"*) echo "tried to install: $out"; exit 1 ;; esac
# A flag it does not know is refused.
rc=0
PATH=$fake /bin/sh "$script" --bogus >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 2 ] || { echo "--bogus: exit status $rc, wanted 2"; exit 1; }
echo ok
