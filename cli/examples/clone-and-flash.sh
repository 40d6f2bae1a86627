#!/usr/bin/env bash
# A production line in miniature, using only korvala-cli: one drive is tuned and its settings
# are kept in a file, the file is loaded into three more drives and saved in them, every copy is
# checked against the original, and one drive gets new firmware.
#
# The drives are virtual (korvala-vdrive, one per pseudo-terminal, as four machines on four
# adapters would be), and the firmware file is a test image made by korvala-mkqdf. With real
# drives, put their ports in place of the virtual ones and a real .qdf in place of the image.
#
# The programs are taken from $KORVALA_BIN when it is set, else from $PATH.
set -euo pipefail

bin=${KORVALA_BIN:+$KORVALA_BIN/}
cli() { "${bin}korvala-cli" "$@"; }

work=$(mktemp -d)
drives=()
cleanup() {
    for pid in "${drives[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${drives[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# A virtual drive prints its port as its first line and serves until it is stopped.
ports=()
for n in 1 2 3 4; do
    exec {out}< <(exec "${bin}korvala-vdrive" 2>/dev/null)
    drives+=($!)
    read -r port <&"$out"
    ports+=("$port")
done
golden=${ports[0]}
copies=("${ports[@]:1}")

echo "== The drives"
for port in "${ports[@]}"; do
    echo "$port: $(cli scan "$port")"
done

echo "== Tune the golden drive, save the tuning in it and keep it in a file"
cli set "$golden" 1 KVP=140 KVI=45 KPP=350 MMC=12.5 MCC=5 FEV=900 TBW=5 --save
cli dump "$golden" 1 "$work/golden.zev"

echo "== Load the file into the other drives and save it there"
for port in "${copies[@]}"; do
    cli load "$port" 1 "$work/golden.zev" --save
done

echo "== Check every copy against the golden drive"
# All parameters but the two that identify a drive: its serial number and its unique id.
listing() { cli get "$1" 1 | grep -v -e '^HWSERIAL ' -e '^UID '; }
listing "$golden" > "$work/golden.txt"
for port in "${copies[@]}"; do
    if ! listing "$port" | diff -u "$work/golden.txt" - ; then
        echo "$port differs from the golden drive" >&2
        exit 1
    fi
    echo "$port: $(wc -l < "$work/golden.txt") parameters as on the golden drive"
done

echo "== Firmware: a damaged file is refused and the drive keeps running"
last=${ports[3]}
"${bin}korvala-mkqdf" --corrupt "$work/damaged.qdf"
status=0
cli flash "$last" 1 "$work/damaged.qdf" || status=$?
if [ "$status" != 5 ]; then
    echo "a damaged firmware file gave exit status $status instead of 5" >&2
    exit 1
fi
# The first line only; sed reads the rest, since korvala-cli, like other tools, fails when its
# reader stops early (and pipefail would end the script).
cli info "$last" 1 | sed -n 1p

echo "== Firmware: install a sound file"
"${bin}korvala-mkqdf" --io-words 4096 "$work/new.qdf"
cli flash "$last" 1 "$work/new.qdf"

echo "== Done: three copies match the golden drive; the last drive runs its new firmware at address 16"
