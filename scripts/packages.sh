#!/usr/bin/env bash
# Builds Zelvo as a host developer ships it: the libraries for the example edition
# (examples/edition/fjordlys.ini), without sanitizers, under /usr. Checks the edition's texts in
# a dialog, the transfer record and the card (the edition tests), makes the Debian packages with
# cpack, unpacks them into a scratch root and checks that every file is where
# docs/host-developers.md says, builds the C example against that root, and runs lintian: any
# error (E:) fails.
# Usage: scripts/packages.sh BUILD_DIR [JOBS]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mkdir -p "$1"
build=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}
edition="$PWD/examples/edition/fjordlys.ini"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DZELVO_EDITION="$edition" -DZELVO_BUILD_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
if ! cmake --build "$build" -j"$jobs" --target zelvo_package_files test_edition >"$build/build.log" 2>&1; then
    tail -n 40 "$build/build.log"
    exit 1
fi
(cd "$build" && ctest --output-on-failure -R '^Edition\.' | tail -n 3)

rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >"$build/cpack.log" 2>&1) || { tail -n 40 "$build/cpack.log"; exit 1; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib="usr/lib/$multiarch"
status=0

# package | file it must hold (as the guide names it)
expected="
libzelvo1 $lib/libzelvdlg.so.1
libzelvo1 $lib/libzelvsys.so.1
libzelvo1 $lib/libzelvplat.so.1
libzelvo1 $lib/libctl3dv2.so.1
libzelvo1 $lib/libctl3dv2.so
libzelvo-dev usr/include/zelvo/zelvdlg.h
libzelvo-dev usr/include/zelvo/zelvsys.h
libzelvo-dev usr/include/zelvo/zelvo_types.h
libzelvo-dev usr/include/zelvo/zelvo_host.h
libzelvo-dev $lib/libzelvdlg.so
libzelvo-dev $lib/libzelvsys.so
libzelvo-dev $lib/libzelvplat.so
libzelvo-dev $lib/cmake/Zelvo/ZelvoConfig.cmake
libzelvo-dev $lib/pkgconfig/zelvsys.pc
libzelvo-dev $lib/pkgconfig/zelvdlg.pc
libzelvo-dev $lib/pkgconfig/zelvo-qt.pc
zelvo-tools usr/bin/zelvo-host
zelvo-tools usr/bin/zelvo-service
zelvo-tools usr/bin/zelvo-modem
zelvo-tools usr/bin/zelvo-preview
zelvo-tools lib/systemd/system/zelvo-service.service
zelvo-tools usr/share/man/man1/zelvo-host.1.gz
zelvo-tools usr/share/man/man1/zelvo-modem.1.gz
zelvo-tools usr/share/man/man1/zelvo-preview.1.gz
zelvo-tools usr/share/man/man8/zelvo-service.8.gz
zelvo-tools usr/share/applications/zelvo-host.desktop
zelvo-tools usr/share/icons/hicolor/scalable/apps/zelvo.svg
zelvo-tools usr/share/icons/hicolor/48x48/apps/zelvo.png
zelvo-tools usr/share/icons/hicolor/16x16/apps/zelvo.png
"
root="$build/root"
rm -rf "$root"
mkdir -p "$root"
while read -r package file; do
    [ -n "$package" ] || continue
    deb=$(ls "$build/${package}"_*.deb 2>/dev/null || true)
    if [ -z "$deb" ]; then
        echo "packages.sh: no package $package"; status=1; continue
    fi
    if ! dpkg-deb -c "$deb" | awk '{print $6}' | grep -qx "./$file"; then
        echo "packages.sh: $package does not hold /$file"; status=1
    fi
done <<< "$expected"
for deb in "$build"/*.deb; do dpkg -x "$deb" "$root"; done

# What the files say: the unit starts the installed service, the manual pages carry the
# project's version, the desktop entry starts an installed program with an installed icon, and
# the packaged card is the edition's.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
grep -qx 'ExecStart=/usr/bin/zelvo-service .*' "$root/lib/systemd/system/zelvo-service.service" ||
    { echo "packages.sh: the unit does not start /usr/bin/zelvo-service"; status=1; }
for page in "$root"/usr/share/man/man*/*.gz; do
    zcat "$page" | grep -q "$version" || { echo "packages.sh: $page lacks version $version"; status=1; }
    zcat "$page" | grep -q '^\.SH DESCRIPTION' || { echo "packages.sh: $page has no description"; status=1; }
done
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$root/usr/share/applications/zelvo-host.desktop")
[ -x "$root/usr/bin/$exec_program" ] || { echo "packages.sh: the desktop entry starts $exec_program"; status=1; }
grep -qx 'Icon=zelvo' "$root/usr/share/applications/zelvo-host.desktop" ||
    { echo "packages.sh: the desktop entry names another icon"; status=1; }
grep -q Fjordlys "$root/$lib/libzelvdlg.so.1" ||
    { echo "packages.sh: the packaged card is not the example edition"; status=1; }
for package in zelvo-tools libzelvo1; do
    depends=$(dpkg-deb -f "$build/${package}"_*.deb Depends)
    case "$depends" in *libqt6widgets6*) ;; *) echo "packages.sh: $package: Depends: $depends"; status=1 ;; esac
done

# A C host built with CMake against the unpacked development files.
cmake -S examples/stamp-c -B "$build/root-stamp-c" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$build/root-stamp-c" >/dev/null
LD_LIBRARY_PATH="$root/$lib" ZELVO_WINDIR="$build/root-stamp-c" "$build/root-stamp-c/stamp" root.ini >/dev/null ||
    { echo "packages.sh: the C example does not run against the unpacked packages"; status=1; }

lintian_out=$(lintian "$build"/*.deb 2>&1 | grep -v '^running with root privileges' || true)
if [ -n "$lintian_out" ]; then
    echo "$lintian_out"
fi
if echo "$lintian_out" | grep -q '^E:'; then
    echo "packages.sh: lintian finds errors"; status=1
fi
[ $status -eq 0 ] && echo "packages.sh: $(ls "$build"/*.deb | wc -l) packages, every file where the guide says"
exit $status
