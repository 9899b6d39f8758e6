#!/bin/sh
# Installs the build into a temporary prefix and checks the launcher's working folder:
# where it is, what is copied into it, what is kept, and how the program is started.
# Usage: tst_launcher.sh BUILD_DIR CMAKE
set -eu
build=$1
cmake=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

"$cmake" --install "$build" --prefix "$tmp/prefix" >/dev/null
launcher=$tmp/prefix/bin/rv7350-tool
share=$tmp/prefix/share/rv7350-tool

# Stands in for the window program: tells where it runs and with which arguments.
cat >"$tmp/program" <<'PROGRAM'
#!/bin/sh
pwd
printf '%s\n' "$@"
PROGRAM
chmod +x "$tmp/program"

# run HOME [VAR=VALUE...] -- ARGS...: the launcher's output in $tmp/out.
run() {
    home=$1
    shift
    mkdir -p "$home"
    env -u XDG_DATA_HOME -u RV7350_HOME HOME="$home" RV7350_TOOL_PROGRAM="$tmp/program" \
        "$@" >"$tmp/out" 2>"$tmp/err" || fail "launcher failed: $(cat "$tmp/err")"
}

# The default folder is created, both files copied, arguments passed on.
run "$tmp/h1" "$launcher" --one "two words"
work=$tmp/h1/.local/share/rv7350-tool
[ "$(sed -n 1p "$tmp/out")" = "$work" ] || fail "not started in $work: $(cat "$tmp/out")"
if [ "$(sed -n 2p "$tmp/out")" != "--one" ] || [ "$(sed -n 3p "$tmp/out")" != "two words" ]; then
    fail "arguments not passed on: $(cat "$tmp/out")"
fi
for file in ZPR_translate_cn.txt ZPR_translate_en.txt; do
    cmp -s "$work/$file" "$share/$file" || fail "$file not copied"
done

# XDG_DATA_HOME is used when absolute, ignored when relative; RV7350_HOME wins.
run "$tmp/h2" XDG_DATA_HOME="$tmp/xdg" "$launcher"
[ "$(sed -n 1p "$tmp/out")" = "$tmp/xdg/rv7350-tool" ] || fail "XDG_DATA_HOME not used"
run "$tmp/h3" XDG_DATA_HOME=relative "$launcher"
[ "$(sed -n 1p "$tmp/out")" = "$tmp/h3/.local/share/rv7350-tool" ] ||
    fail "a relative XDG_DATA_HOME was used"
run "$tmp/h4" XDG_DATA_HOME="$tmp/xdg" RV7350_HOME="$tmp/own folder" "$launcher"
[ "$(sed -n 1p "$tmp/out")" = "$tmp/own folder" ] || fail "RV7350_HOME not used"
[ -f "$tmp/own folder/ZPR_translate_en.txt" ] || fail "nothing copied into RV7350_HOME"

# A newer installed file replaces our own older copy, but never a file the user edited.
printf '00000009 Edited:\n' >>"$work/ZPR_translate_cn.txt"
cp "$work/ZPR_translate_cn.txt" "$tmp/edited"
printf '00000009 Newer:\n' >>"$share/ZPR_translate_en.txt"
printf '00000009 Newer:\n' >>"$share/ZPR_translate_cn.txt"
touch -d '+1 minute' "$share/ZPR_translate_en.txt" "$share/ZPR_translate_cn.txt"
run "$tmp/h1" "$launcher"
cmp -s "$work/ZPR_translate_en.txt" "$share/ZPR_translate_en.txt" || fail "our copy was not updated"
cmp -s "$work/ZPR_translate_cn.txt" "$tmp/edited" || fail "the edited file was overwritten"
grep -q "keeping your $work/ZPR_translate_cn.txt" "$tmp/err" || fail "no note on the kept file"

# A file the launcher did not put there counts as the user's.
rm "$work/ZPR_translate_en.txt" "$work/.rv7350-tool-copied"
printf 'mine\n' >"$work/ZPR_translate_en.txt"
run "$tmp/h1" "$launcher"
[ "$(cat "$work/ZPR_translate_en.txt")" = mine ] || fail "a file of the user's was replaced"

# A deleted file comes back.
rm "$work/ZPR_translate_en.txt"
run "$tmp/h1" "$launcher"
cmp -s "$work/ZPR_translate_en.txt" "$share/ZPR_translate_en.txt" || fail "a deleted file did not come back"

# A first configuration takes the language from the locale; a stored one is kept.
language_of() {
    sed -n 's/^index=//p' "$1/.local/share/rv7350-tool/ZPR_conf.ini"
}
run "$tmp/l1" LC_ALL= LC_MESSAGES= LANG=C.UTF-8 "$launcher"
[ "$(language_of "$tmp/l1")" = 1 ] || fail "LANG=C.UTF-8 did not give English"
run "$tmp/l2" LC_ALL= LC_MESSAGES= LANG=zh_CN.UTF-8 "$launcher"
[ "$(language_of "$tmp/l2")" = 0 ] || fail "LANG=zh_CN.UTF-8 did not give Chinese"
run "$tmp/l3" LC_MESSAGES= LC_ALL=zh_TW.UTF-8 LANG=en_GB.UTF-8 "$launcher"
[ "$(language_of "$tmp/l3")" = 0 ] || fail "LC_ALL did not win over LANG"
printf '[language]\nindex=0\n[comm]\nbaudrate=57600\n' >"$tmp/stored"
cp "$tmp/stored" "$tmp/l1/.local/share/rv7350-tool/ZPR_conf.ini"
run "$tmp/l1" LC_ALL= LC_MESSAGES= LANG=C.UTF-8 "$launcher"
cmp -s "$tmp/stored" "$tmp/l1/.local/share/rv7350-tool/ZPR_conf.ini" ||
    fail "a stored configuration was changed"

# A question about the program itself is passed on and makes no working folder.
for flag in --help -h --version -V; do
    rm -rf "$tmp/h5"
    run "$tmp/h5" "$launcher" "$flag"
    [ "$(sed -n 2p "$tmp/out")" = "$flag" ] || fail "$flag not passed on: $(cat "$tmp/out")"
    [ ! -e "$tmp/h5/.local" ] || fail "$flag made a working folder"
done

# The program's own exit status comes back (exec).
printf '#!/bin/sh\nexit 7\n' >"$tmp/program"
status=0
env -u XDG_DATA_HOME HOME="$tmp/h1" RV7350_TOOL_PROGRAM="$tmp/program" "$launcher" 2>/dev/null || status=$?
[ "$status" -eq 7 ] || fail "exit status $status, not the program's 7"

if [ "$failures" -ne 0 ]; then
    echo "$failures launcher check(s) failed"
    exit 1
fi
echo "launcher checks passed"
