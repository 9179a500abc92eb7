#!/usr/bin/env bash
# Builds the Debian package with CPack and checks its control fields and contents: the
# dependencies must be Debian's runtime packages of Qt 6 Widgets and ALSA, Qt's Wayland plugin
# and the font of the layout.
# Usage: check_deb.sh BUILD_DIR
set -euo pipefail
build_dir=$1
app_id=org.vantor.Vantor

work=$(mktemp -d /tmp/vantor-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if ! cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "FAIL: cpack" >&2
    exit 1
fi
deb=$(find "$work" -maxdepth 1 -name 'vantor_*.deb' | head -n 1)
[ -n "$deb" ] || { echo "FAIL: no vantor_*.deb in $work" >&2; ls -l "$work" >&2; exit 1; }
echo "package: $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The package names alone, one a line.
names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
for package in libqt6widgets6 libqt6gui6 libqt6core6 libasound2 libc6 libstdc++6 qt6-wayland fonts-liberation; do
    grep -qxF "$package" <<<"$names" || fail "Depends lacks $package"
done
# A sanitizer or a development package in Depends means the wrong binary was packaged.
if grep -Eq '^libasan|^libubsan|-dev$' <<<"$names"; then
    fail "Depends names a build-only package"
fi
[ "$(dpkg-deb -f "$deb" Package)" = vantor ] || fail "package name is not vantor"
[ "$(dpkg-deb -f "$deb" Section)" = sound ] || fail "section is not sound"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/vantor ./usr/bin/vantor-check \
    ./usr/share/applications/$app_id.desktop \
    ./usr/share/metainfo/$app_id.metainfo.xml \
    ./usr/share/icons/hicolor/scalable/apps/$app_id.svg \
    ./usr/share/icons/hicolor/48x48/apps/$app_id.png; do
    grep -qx "$path" <<<"$contents" || fail "package lacks $path"
done

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "the Debian package is complete"
