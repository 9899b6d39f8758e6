# Shell helpers shared by bench/e2e.sh, bench/idle.sh and bench/soak.sh; sourced, not run.

# Builds the programs the whole-tool runs need (Release) into $build_dir, and the targets
# named as arguments.
build_tools() {
    bash scripts/deps.sh socat xxd
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DRV_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build_dir" --parallel "$(nproc)" --target rv7350 rv7350-open rv7350-feed rv7350-sim rv7350-logscan rv_translations "$@" >/dev/null
}

# Starts a private Xvfb (first free display) with its files in folder $1; its display is
# then in $xvfb_display (":N") and its PID in $xvfb_pid.
start_xvfb() {
    bash scripts/deps.sh xvfb xauth
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$1/xvfb.display" 2>"$1/xvfb.err" &
    xvfb_pid=$!; remember $xvfb_pid
    local i
    for ((i = 0; i < 200; ++i)); do
        [ -s "$1/xvfb.display" ] && break
        sleep 0.05
    done
    [ -s "$1/xvfb.display" ] || { echo "Xvfb did not start" >&2; cat "$1/xvfb.err" >&2; return 1; }
    xvfb_display=":$(head -1 "$1/xvfb.display")"
}

# Every process this script started, ended by PID at exit.
started_pids=()
remember() { started_pids+=("$1"); }
end_started() {
    local pid
    for pid in "${started_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${started_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
}

# CPU time of a process, all its threads, in clock ticks (utime + stime of /proc/PID/stat).
cpu_ticks() {
    # The command name in parentheses may hold blanks: cut the line after it.
    sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $12 + $13 }'
}
# Resident set size in KiB.
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }
threads_of() { awk '/^Threads:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }
fds_of() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }
ticks_per_second() { getconf CLK_TCK; }
# Context switches of all threads of a process: how often it woke up.
context_switches() {
    cat /proc/"$1"/task/*/status 2>/dev/null |
        awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}
load_average() { cut -d' ' -f1-3 /proc/loadavg; }
# The commit of the code measured, "-dirty" when tracked files differ from it.
code_commit() { git describe --always --dirty --abbrev=7 --match 'no-tag-matches' 2>/dev/null || echo '?'; }

# Waits (bounded, $2 seconds) until file $1 holds a line matching $3.
wait_for_line() {
    local file=$1 seconds=$2 pattern=$3 i
    for ((i = 0; i < seconds * 20; ++i)); do
        grep -q -- "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

# The value of "key value" in a feeder's output.
figure() { awk -v k="$2" '$1 == k { print $2 }' "$1"; }

# A working folder for the window: translation files and a configuration naming $2 at
# 921600 baud, through a link in the folder (a bare pseudo-terminal number is not selected
# at start).
prepare_tool_folder() {
    mkdir -p "$1"
    cp "$build_dir/bin/ZPR_translate_cn.txt" "$build_dir/bin/ZPR_translate_en.txt" "$1/"
    ln -sfn "$2" "$1/port"
    "$build_dir/bin/rv7350" config --folder "$1" -- comm/port "$1/port"
    "$build_dir/bin/rv7350" config --folder "$1" comm/baudrate 921600
}

# The log as the link's grammar reads it (rv7350-logscan): no stamp format in these scripts.
logscan() { "$build_dir/bin/rv7350-logscan" "$@"; }
# Figure $2 of a scan of $1, 0 when there is nothing to scan.
scan_figure() {
    local value
    value=$(logscan "${@:3}" "$1" 2>/dev/null | awk -v k="$2" '$1 == k { print $2 }')
    echo "${value:-0}"
}

# The log files under folder $1 in writing order: day by day, logfile_0, logfile_1, ...
log_files() { logscan --files "$1/log" 2>/dev/null || true; }

# The stamped lines of a standard-error capture (the log's echo, without debug lines).
echoed_lines() { logscan --lines "$1"; }
count_echoed() { scan_figure "$1" log-lines; }
# Stamped lines in the log tree under folder $1.
count_filed() { scan_figure "$1/log" log-lines; }
# Lines in the log tree under folder $1 that are not log lines (no stamp, NULs, overlong).
count_unstamped() { scan_figure "$1/log" unreadable; }
# Frames the window processed: one "targetList size:" line per target report it decoded,
# in the log tree under folder $1, or with --capture in a standard-error capture $1.
count_processed() {
    if [ "$1" = --capture ]; then
        scan_figure "$2" matching --body-prefix 'targetList size:'
    else
        scan_figure "$1/log" matching --body-prefix 'targetList size:'
    fi
}
