#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that every file of the desktop
# integration is where desktops look for it and passes its standard validator.
# Usage: check_install.sh BUILD_DIR EXPECT_BINARY(0|1)
set -euo pipefail
build_dir=$1
expect_binary=$2
app_id=org.vantor.Vantor

prefix=$(mktemp -d /tmp/vantor-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cmake --install "$build_dir" --prefix "$prefix" >"$prefix.log" 2>&1 || {
    cat "$prefix.log" >&2; rm -f "$prefix.log"; echo "FAIL: cmake --install" >&2; exit 1; }
rm -f "$prefix.log"

share=$prefix/share
desktop=$share/applications/$app_id.desktop
metainfo=$share/metainfo/$app_id.metainfo.xml

[ -f "$desktop" ] || fail "no desktop entry at $desktop"
[ -f "$metainfo" ] || fail "no AppStream metadata at $metainfo"
if [ -f "$desktop" ]; then
    out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
    # Any hint or warning counts: the entry is ours and should be clean.
    [ -z "$out" ] || fail "desktop-file-validate reports: $out"
    grep -qx "Exec=vantor" "$desktop" || fail "Exec is not the installed program name"
    grep -qx "Icon=$app_id" "$desktop" || fail "Icon does not name the installed icon"
fi
if [ -f "$metainfo" ]; then
    out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
        fail "metadata does not launch the installed desktop entry"
fi

svg=$share/icons/hicolor/scalable/apps/$app_id.svg
[ -f "$svg" ] || fail "no scalable icon at $svg"
for size in 16 22 24 32 48 64 128 256; do
    png=$share/icons/hicolor/${size}x${size}/apps/$app_id.png
    if [ ! -f "$png" ]; then
        fail "no ${size}x${size} icon at $png"
        continue
    fi
    kind=$(file -b "$png")
    case $kind in
        "PNG image data, $size x $size,"*) ;;
        *) fail "$png is not a ${size}x${size} PNG: $kind" ;;
    esac
done

bin=$prefix/bin/vantor
if [ "$expect_binary" = 1 ]; then
    if [ ! -x "$bin" ]; then
        fail "the program is not installed at $bin"
    elif ! file -b "$bin" | grep -q '^ELF'; then
        fail "$bin is not an ELF program"
    fi
    # The command-line check beside it answers without a sound device.
    if ! "$prefix/bin/vantor-check" --version | grep -q '^vantor-check '; then
        fail "vantor-check is not installed beside the program, or does not run"
    fi
else
    echo "note: the vantor target does not exist in this build; the program was not checked"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "installed files in $prefix are complete and valid"
