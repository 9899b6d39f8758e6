#!/bin/sh
# The wrapper ctest runs every program through: where the machine allows, the program gets
# a devpts instance, /dev/ptmx and /run/lock of its own, and what it leaves there is gone
# afterwards; forced unsealed, it runs as it is and says so; its status is the program's.
# Usage: tst_sealed.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
wrapper=$here/sealed-run.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The device numbers of the filesystems the program sees, in one line.
cat >"$tmp/facts" <<'FACTS'
#!/bin/sh
echo "pts=$(stat -c %d /dev/pts) ptmx=$(stat -c %d /dev/ptmx) lock=$(stat -f -c %T /run/lock)"
: >"/run/lock/$1"
exit 7
FACTS
outer_pts=$(stat -c %d /dev/pts)
# A name of this run's own: the unsealed run writes it in the machine's lock folder.
probe=LCK..tst_sealed_$$

# Forced unsealed: the machine's own folders, a line saying so, the program's status.
RV_TEST_UNSEALED=1 sh "$wrapper" sh "$tmp/facts" "$probe" >"$tmp/out" 2>"$tmp/err"
status=$?
[ "$status" -eq 7 ] || fail "unsealed: status $status, not the program's 7"
grep -q "not sealed (RV_TEST_UNSEALED is set)" "$tmp/err" || fail "unsealed: no line says so: $(cat "$tmp/err")"
grep -q "^pts=$outer_pts " "$tmp/out" || fail "unsealed: not the machine's /dev/pts: $(cat "$tmp/out")"
rm -f "/run/lock/$probe"
RV_TEST_UNSEALED=1 sh "$wrapper" --check >/dev/null && fail "--check passes although RV_TEST_UNSEALED is set"

if ! sh "$wrapper" --check >"$tmp/check"; then
    echo "sealing is not possible here, only the unsealed path was checked: $(cat "$tmp/check")"
else
    sh "$wrapper" sh "$tmp/facts" "$probe" >"$tmp/out" 2>"$tmp/err"
    status=$?
    [ "$status" -eq 7 ] || fail "sealed: status $status, not the program's 7"
    [ -s "$tmp/err" ] && fail "sealed: says something: $(cat "$tmp/err")"
    facts=$(cat "$tmp/out")
    inner_pts=$(echo "$facts" | sed -n 's/^pts=\([0-9]*\) .*/\1/p')
    inner_ptmx=$(echo "$facts" | sed -n 's/.* ptmx=\([0-9]*\) .*/\1/p')
    if [ -z "$inner_pts" ] || [ "$inner_pts" = "$outer_pts" ]; then
        fail "sealed: /dev/pts is the machine's: $facts"
    fi
    [ "$inner_ptmx" = "$inner_pts" ] || fail "sealed: /dev/ptmx is not the private instance's: $facts"
    echo "$facts" | grep -q " lock=tmpfs$" || fail "sealed: /run/lock is not a private tmpfs: $facts"
    [ -e "/run/lock/$probe" ] && fail "sealed: a lock file made inside is left on the machine"
    # Another sealed program does not see the first one's lock folder either.
    sh "$wrapper" sh -c '[ -z "$(ls -A /run/lock)" ]' ||
        fail "sealed: the lock folder is not empty at the start"
fi
rm -f "/run/lock/$probe"

[ "$failures" -eq 0 ] || exit 1
echo "PASS: sealed-run.sh"
