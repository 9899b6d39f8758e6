#!/bin/sh
# Runs one test program sealed from the rest of the machine: in a mount namespace of its
# own, with a private pseudo-terminal instance (/dev/pts and /dev/ptmx) and a private lock
# folder (/run/lock, and /var/lock where it is not a link to it). Nothing outside can then
# be given the pseudo-terminal numbers the test uses, or take over or leave its lock files.
# Where the machine does not allow it (no right to unshare or to mount), or when
# RV_TEST_UNSEALED is set and not empty, the program runs as it is, with a line saying so.
#
# Usage: sealed-run.sh PROGRAM [ARGUMENTS...]
#        sealed-run.sh --check    tells whether programs would run sealed (status 0) or not
set -u

me=sealed-run.sh

# The mounts, inside the new namespace: all of them or a failure.
seal() {
    mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts /dev/pts || return 1
    mount --bind /dev/pts/ptmx /dev/ptmx || return 1
    mount -t tmpfs -o nosuid,nodev,noexec,mode=1777,size=5m tmpfs /run/lock || return 1
    # Debian links /var/lock to /run/lock; elsewhere it may be a folder of its own.
    if [ -d /var/lock ] && [ ! -L /var/lock ]; then
        mount --bind /run/lock /var/lock || return 1
    fi
}

# Why programs cannot run sealed here, or nothing when they can.
unsealed_reason() {
    if [ -n "${RV_TEST_UNSEALED-}" ]; then
        echo "RV_TEST_UNSEALED is set"
    elif ! command -v unshare >/dev/null 2>&1; then
        echo "unshare is not installed"
    elif ! unshare --mount --propagation private -- sh "$0" --probe >/dev/null 2>&1; then
        echo "this user may not make a mount namespace with its own devpts and lock folder"
    fi
}

case "${1-}" in
    --probe)
        seal
        exit
        ;;
    --inside)
        shift
        if ! seal; then
            echo "$me: could not seal $1 although the check passed" >&2
            exit 125
        fi
        exec "$@"
        ;;
    --check)
        reason=$(unsealed_reason)
        if [ -n "$reason" ]; then
            echo "test programs run unsealed, sharing /dev/pts and /run/lock with the machine: $reason"
            exit 1
        fi
        echo "test programs run sealed: each in a mount namespace with its own /dev/pts and /run/lock"
        exit 0
        ;;
    '' | -h | --help)
        echo "Usage: $me PROGRAM [ARGUMENTS...] | --check" >&2
        exit 2
        ;;
esac

reason=$(unsealed_reason)
if [ -n "$reason" ]; then
    echo "$me: not sealed ($reason): $1 shares /dev/pts and /run/lock with the machine" >&2
    exec "$@"
fi
# unshare without --fork execs in place: ctest's pid is the test program's, so a timeout
# ends the program itself.
exec unshare --mount --propagation private -- sh "$0" --inside "$@"
