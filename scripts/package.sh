#!/usr/bin/env bash
# Builds the Debian package build-package/rv7350-tool_<version>_<arch>.deb (Release, no
# tests, Debian's hardening flags) and prints its path.
# Usage: scripts/package.sh [--check]
#   --check  then unpacks it into a temporary root and checks it: lintian (errors fail),
#            the files the desktop entry and the launcher name, desktop-file-validate,
#            appstreamcli, systemd-analyze verify on the service unit, and two starts of
#            the unpacked launcher in an empty HOME.
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD
build_dir=$root_dir/build-package
check=no
case "${1:-}" in
    "") ;;
    --check) check=yes ;;
    *) echo "Usage: scripts/package.sh [--check]" >&2; exit 2 ;;
esac

bash scripts/deps.sh
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DRV_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build "$build_dir" --parallel "$(nproc)"
rm -f "$build_dir"/rv7350-tool_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
debs=("$build_dir"/rv7350-tool_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || { echo "cpack made no package" >&2; exit 1; }
echo "$deb"
[ "$check" = yes ] || exit 0

fail() {
    echo "package check: $*" >&2
    exit 1
}

cmake --build "$build_dir" --target rv7350-window-probe --parallel "$(nproc)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root
dpkg-deb -x "$deb" "$root"
usr=$root/usr

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

echo "== files named by the desktop entry"
desktops=("$usr"/share/applications/*.desktop)
[ -f "${desktops[0]}" ] || fail "no desktop entry"
for desktop in "${desktops[@]}"; do
    desktop-file-validate "$desktop" || fail "desktop-file-validate: $desktop"
    for key in Exec TryExec; do
        command=$(sed -n "s/^$key=\([^ ]*\).*/\1/p" "$desktop")
        [ -n "$command" ] || continue
        [ -x "$usr/bin/$command" ] || fail "$key=$command is not in usr/bin"
    done
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    for file in scalable/apps/$icon.svg 48x48/apps/$icon.png 128x128/apps/$icon.png; do
        [ -f "$usr/share/icons/hicolor/$file" ] || fail "icon file $file is missing"
    done
done

echo "== files named by the launcher"
launcher=$usr/bin/rv7350-tool
[ -x "$launcher" ] || fail "no launcher usr/bin/rv7350-tool"
# shellcheck disable=SC2016 # the launcher's own variables, matched literally
program=$(sed -n 's/^program=${RV7350_TOOL_PROGRAM:-$prefix\/\(.*\)}$/\1/p' "$launcher")
# shellcheck disable=SC2016
datadir=$(sed -n 's/^datadir=$prefix\/\(.*\)\/$name$/\1/p' "$launcher")
if [ -z "$program" ] || [ -z "$datadir" ]; then
    fail "cannot read the launcher's paths"
fi
[ -x "$usr/$program" ] || fail "the launcher's program usr/$program is missing"
for file in ZPR_translate_cn.txt ZPR_translate_en.txt; do
    [ -f "$usr/$datadir/rv7350-tool/$file" ] || fail "usr/$datadir/rv7350-tool/$file is missing"
done

if command -v appstreamcli >/dev/null; then
    echo "== appstreamcli"
    for metainfo in "$usr"/share/metainfo/*.metainfo.xml; do
        appstreamcli validate --no-net "$metainfo" || fail "appstreamcli: $metainfo"
    done
fi

echo "== systemd-analyze verify on the service unit"
# The unpacked package over the machine's own units (sysinit.target and the rest that a
# start pulls in), so the unit is checked as installed, with no running systemd.
units=$usr/lib/systemd/system
[ -f "$units/rv7350-mqtt@.service" ] || fail "no unit lib/systemd/system/rv7350-mqtt@.service"
[ -f "$usr/share/doc/rv7350-tool/examples/rv7350-mqtt" ] || fail "no example options file"
for dir in /usr/lib/systemd/system /lib/systemd/system; do
    [ -d "$dir" ] && cp -rn "$dir/." "$units/"
done
instance='rv7350-mqtt@usb\x2dRV7350_Adapter_0001\x2dif00\x2dport0.service'
MANPATH=$usr/share/man systemd-analyze verify --root="$root" "$instance" \
    || fail "systemd-analyze verify reports the unit"
systemd-analyze security --offline=yes --root="$root" "$instance" | tail -n 1

echo "== the unpacked launcher in an empty HOME"
home=$tmp/home
mkdir "$home"
work=$home/.local/share/rv7350-tool
# A Chinese desktop: the launcher's first configuration then chooses the Chinese texts.
start() {
    env -u XDG_DATA_HOME -u RV7350_HOME -u LC_ALL -u LC_MESSAGES LANG=zh_CN.UTF-8 \
        HOME="$home" QT_QPA_PLATFORM=offscreen \
        RV7350_TOOL_PROGRAM="$build_dir/bin/rv7350-window-probe" "$launcher" \
        >"$tmp/probe.out" 2>"$tmp/probe.err" || { cat "$tmp/probe.err" >&2; fail "$1"; }
    cat "$tmp/probe.out"
}
start "the first start shows no window texts"
for file in ZPR_translate_cn.txt ZPR_translate_en.txt; do
    cmp -s "$work/$file" "$usr/$datadir/rv7350-tool/$file" || fail "$work/$file is not the installed one"
done
caption=$(sed -n 's/^00000009 //p' "$work/ZPR_translate_cn.txt")
grep -qxF "label_comm_name=$caption" "$tmp/probe.out" || fail "the port caption is not \"$caption\""

printf '00000009 Edited:\n' >>"$work/ZPR_translate_cn.txt"
cp "$work/ZPR_translate_cn.txt" "$tmp/edited.txt"
touch "$usr/$datadir/rv7350-tool/"*.txt
start "the second start shows no window texts"
cmp -s "$work/ZPR_translate_cn.txt" "$tmp/edited.txt" || fail "the second start replaced the edited file"
grep -qxF "label_comm_name=Edited:" "$tmp/probe.out" || fail "the window does not show the edited text"

echo "== the unpacked program itself, for a bounded time"
status=0
env -u XDG_DATA_HOME -u RV7350_HOME HOME="$home" QT_QPA_PLATFORM=offscreen \
    timeout -s TERM 5 "$launcher" >/dev/null 2>"$tmp/tool.err" || status=$?
[ "$status" -eq 124 ] || { cat "$tmp/tool.err" >&2; fail "the program ended by itself (status $status)"; }
if grep -q '^\[.*\] Translation file' "$tmp/tool.err"; then
    cat "$tmp/tool.err" >&2
    fail "the program missed its translation files"
fi
echo "package check passed: $deb"
