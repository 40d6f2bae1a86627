#!/usr/bin/env bash
# An installed Korvala, started from a folder that has nothing of it, finds its guide and report
# scripts: install into a scratch prefix, capture from a virtual drive in an unrelated folder and
# check the report page points at the installed flot folder, which holds the scripts; then run
# the window probe (WINDOW_PROBE, built from tests/window/test_installed.cpp) from the prefix's
# bin/ folder, where it opens the window as the installed korvala would.
#   installed.sh BUILD_DIR WINDOW_PROBE
set -euo pipefail
build=$1
probe=$2
scratch=$(mktemp -d)
drive=
userdrive=
cleanup() {
    [ -n "$drive" ] && kill "$drive" 2>/dev/null
    [ -n "$userdrive" ] && kill "$userdrive" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
mkdir "$scratch/elsewhere" && cd "$scratch/elsewhere"
exec {out}< <(exec "$scratch/prefix/bin/korvala-vdrive" 2>/dev/null)
drive=$!
read -r port <&"$out"
"$scratch/prefix/bin/korvala-cli" capture "$port" 1 --channels velmeas --rate 1000 --html report.html > /dev/null
flot=$(sed -n 's|.*<base href="file://\([^"]*\)/examples/">.*|\1|p' report.html)
expected=$(cd "$scratch/prefix/share/korvala/flot" && pwd -P)
[ "$(cd "$flot" && pwd -P)" = "$expected" ] || { echo "report points at '$flot', not $expected" >&2; exit 1; }
for f in jquery.js jquery.flot.js jquery.flot.selection.js jquery.flot.resize.js css/plotlayout.css; do
    [ -s "$flot/$f" ] || { echo "missing $flot/$f" >&2; exit 1; }
done
for page in "Korvala.htm" "Connect tab.htm" "Testing tab.htm"; do
    [ -s "$scratch/prefix/share/korvala/help/$page" ] || { echo "missing help page $page" >&2; exit 1; }
done

# An ordinary user searches the bus, then connects (root would pass over a port left exclusive).
as_user=()
if [ "$(id -u)" = 0 ]; then
    chmod 755 "$scratch"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
exec {own}< <(exec "${as_user[@]}" "$scratch/prefix/bin/korvala-vdrive" 2>/dev/null)
userdrive=$!
read -r userport <&"$own"
"${as_user[@]}" "$scratch/prefix/bin/korvala-cli" scan "$userport" > /dev/null
"${as_user[@]}" "$scratch/prefix/bin/korvala-cli" info "$userport" 1 > /dev/null ||
    { echo "an ordinary user could not connect after searching" >&2; exit 1; }

cp "$probe" "$scratch/prefix/bin/"
"$scratch/prefix/bin/$(basename "$probe")" > "$scratch/probe.log" 2>&1 || { cat "$scratch/probe.log" >&2; exit 1; }
echo "installed programs find their data"
