#!/usr/bin/env bash
# Checks that a library exports exactly the functions its public header marks with "/* @N */",
# that no ordinal is given twice, and that the library needs the libraries it must load with.
set -euo pipefail
library=$1 header=$2
shift 2
expected=$(sed -n 's|^/\* @[0-9]* *\*/ .*[ *]\([A-Za-z_0-9]*\)(.*|\1|p' "$header" | sort)
actual=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TtWw]$/ {print $3}' | sort)
status=0
if [ "$expected" != "$actual" ]; then
    echo "exports of $library differ from $header:"
    diff <(echo "$expected") <(echo "$actual") || true
    status=1
fi
duplicates=$(sed -n 's|^/\* @\([0-9]*\) .*|\1|p' "$header" | sort -n | uniq -d)
if [ -n "$duplicates" ]; then
    echo "ordinals given twice in $header: $duplicates"
    status=1
fi
for needed in "$@"; do
    if ! readelf -d "$library" | grep -q "NEEDED.*\[$needed"; then
        echo "$library does not need $needed"
        status=1
    fi
done
[ $status -eq 0 ] && echo "$(basename "$library"): $(echo "$expected" | wc -l) exports as declared"
exit $status
