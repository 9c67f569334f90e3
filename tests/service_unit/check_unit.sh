#!/bin/sh
# Rates a systemd unit file with `systemd-analyze security --offline` and fails when its overall
# exposure is above the given level. Exit 77 (skipped) when systemd-analyze is not installed.
unit=${1:?usage: check_unit.sh UNIT MAX}
max=${2:?usage: check_unit.sh UNIT MAX}
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "skipped: systemd-analyze is not installed (package systemd)"
    exit 77
fi
out=$(systemd-analyze security --offline=true "$unit" 2>&1)
level=$(printf '%s\n' "$out" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
if [ -z "$level" ]; then
    printf '%s\n' "$out"
    echo "no exposure level in systemd-analyze's answer"
    exit 1
fi
echo "exposure level of $(basename "$unit"): $level (at most $max)"
awk -v l="$level" -v m="$max" 'BEGIN { exit !(l <= m) }' || {
    printf '%s\n' "$out" | grep '✗'
    exit 1
}
