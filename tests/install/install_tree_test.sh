#!/bin/sh
# Installs the build into a fresh root and checks the tree: the six programs
# in usr/sbin (executable), the command files in lib/wifi, the client tool
# in usr/bin when it is built, and nothing else at all.
#   install_tree_test.sh CMAKE BUILD_DIR
set -eu
cmake=$1
build=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

"$cmake" --install "$build" --prefix "$root" >/dev/null

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

for p in qon wlvcmd zeqstaroam zeqac zeqdis csicap; do
    [ -f "$root/usr/sbin/$p" ] && [ -x "$root/usr/sbin/$p" ] || fail "usr/sbin/$p is missing or not executable"
done
for f in zmtcommands_vap.xml zmtcommands_radio.xml; do
    [ -f "$root/lib/wifi/$f" ] || fail "lib/wifi/$f is missing"
done

# Everything installed must be one of these.
unexpected=$(cd "$root" && find . ! -type d | sed 's|^\./||' | grep -Ev \
    '^usr/sbin/(qon|wlvcmd|zeqstaroam|zeqac|zeqdis|csicap)$|^usr/bin/qonctl$|^lib/wifi/zmtcommands_(vap|radio)\.xml$' || true)
[ -z "$unexpected" ] || fail "installed beyond the router tree: $unexpected"

if [ "$failed" -ne 0 ]; then
    echo "installed tree:"
    (cd "$root" && find . | sort)
    exit 1
fi
echo "router tree as expected: $(cd "$root" && find . ! -type d | wc -l) files"
