#!/usr/bin/env bash
# Checks that the platform library exports only what is used: its public version node holds what
# the card and services libraries and the 3-D plug-in import, plus the Qt host header's two
# functions; its private node holds only what the project's own tools import beyond that. Also
# checks that neither library of the card names a GL library it does not use.
# check_platform_exports.sh LIBZELVPLAT "LIBRARIES..." "TOOLS..."
set -euo pipefail
platform=$1 libraries=$2 tools=$3

# A constructor or destructor is exported in two variants (complete and base object, C1/C2 and
# D1/D2) under one name of the map; callers import the complete one, so both count as one.
one_variant() { sed -E 's/^(_ZN.*)([CD])2E/\1\21E/'; }
exported() { nm -D --defined-only "$platform" | awk -v node="$1" '$2 != "A" && $3 ~ "@@" node "$" {sub(/@.*/, "", $3); print $3}' | one_variant | sort -u; }
imported() {
    # shellcheck disable=SC2086
    for file in $1; do nm -D --undefined-only "$file" | awk '{print $2}'; done | sed 's/@.*//' | one_variant | sort -u
}
host_header='^_Z24zelvo_(window_from_widget|widget_from_window)'

public=$(exported ZELVPLAT_1)
private=$(exported ZELVPLAT_PRIVATE)
used_by_libraries=$( (imported "$libraries"; echo "$public" | grep -E "$host_header") | sort -u)
used_by_tools=$(imported "$tools")
status=0

unused_public=$(comm -23 <(echo "$public") <(echo "$used_by_libraries"))
missing_public=$(comm -13 <(echo "$public") <(comm -12 <(echo "$used_by_libraries") <( (echo "$public"; echo "$private") | sort)))
unused_private=$(comm -23 <(echo "$private") <(echo "$used_by_tools"))
private_but_public=$(comm -12 <(echo "$private") <(echo "$used_by_libraries"))
report() {
    if [ -n "$2" ]; then
        echo "$1:"; echo "$2" | c++filt | sed 's/^/  /'; status=1
    fi
}
report "exported in ZELVPLAT_1 but used by none of the libraries" "$unused_public"
report "used by the libraries but not in ZELVPLAT_1" "$missing_public"
report "exported in ZELVPLAT_PRIVATE but used by none of the tools" "$unused_private"
report "in ZELVPLAT_PRIVATE but used by the libraries (belongs in ZELVPLAT_1)" "$private_but_public"
if [ -z "$(echo "$public" | grep -E "$host_header")" ]; then
    echo "the functions of zelvo_host.h are not exported"; status=1
fi
# shellcheck disable=SC2086
for file in $libraries; do
    if readelf -d "$file" | grep -E 'NEEDED.*\[lib(GL|GLX|OpenGL|EGL)[.]'; then
        echo "$file needs a GL library"; status=1
    fi
done
[ $status -eq 0 ] && echo "$(basename "$platform"): $(echo "$public" | wc -l) public and $(echo "$private" | wc -l) private exports, each used"
exit $status
