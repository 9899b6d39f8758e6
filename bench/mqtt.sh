#!/usr/bin/env bash
# What publishing presence over MQTT costs.
#
#   bench/mqtt.sh [--seconds S] [--hold S] [--build DIR] [--keep]
#
# Starts a private mosquitto on a free port of 127.0.0.1 and a subscriber to every topic,
# then, side by side on two simulators of the module, each at 20 reports/s with 3 targets:
# `rv7350 targets PORT >/dev/null` and `rv7350 mqtt --broker ... PORT`, for S seconds
# (default 60). Prints the CPU of each (% of one core, all threads) and their ratio.
# Then the memory run: `rv7350 mqtt` on a simulator at 100 reports/s for --hold seconds
# (default 3600), its RSS sampled every minute; prints the first, the last and the highest
# sample and the messages the subscriber received.
set -euo pipefail
{
cd "$(dirname "$0")/.."
root=$PWD

seconds=60
hold=3600
build_dir=build-bench
keep=0
while [ $# -gt 0 ]; do
    case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --hold) hold=$2; shift 2 ;;
    --build) build_dir=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "mqtt.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

. bench/lib.sh
build_tools
bash scripts/deps.sh mosquitto mosquitto-clients
bin=$root/$build_dir/bin

tmp=$(mktemp -d)
cleanup() {
    end_started
    if [ "$keep" = 1 ]; then echo "kept: $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT

# A free port: bind port 0 once and read what the kernel gave.
broker_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$tmp/mosquitto.conf" <<CONF
listener $broker_port 127.0.0.1
allow_anonymous true
persistence false
CONF
mosquitto -c "$tmp/mosquitto.conf" >"$tmp/mosquitto.log" 2>&1 &
remember $!
for ((i = 0; i < 100; ++i)); do
    mosquitto_pub -h 127.0.0.1 -p "$broker_port" -t probe -n 2>/dev/null && break
    sleep 0.05
done
broker=mqtt://127.0.0.1:$broker_port
mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t '#' -v >"$tmp/received" 2>/dev/null &
remember $!

# A simulator at $2 reports/s behind the link $1.
start_sim() {
    "$bin/rv7350-sim" --link "$1" --rate "$2" --targets 3 >/dev/null 2>"$1.err" &
    remember $!
    for ((i = 0; i < 100; ++i)); do [ -e "$1" ] && return 0; sleep 0.05; done
    echo "the simulator did not start" >&2; cat "$1.err" >&2; return 1
}
# Starts a companion in its own folder ($1) on the command line "${@:2}"; its PID in $started.
start_companion() {
    mkdir -p "$1"
    cp "$bin/ZPR_translate_cn.txt" "$bin/ZPR_translate_en.txt" "$1/"
    (cd "$1" && exec "$bin/rv7350" "${@:2}" >/dev/null 2>"$1/stderr") &
    started=$!; remember $started
}

echo "== CPU at 20 reports/s, 3 targets, ${seconds} s side by side (commit $(code_commit), load $(load_average))"
start_sim "$tmp/a.pty" 20
start_sim "$tmp/b.pty" 20
start_companion "$tmp/targets" targets "$tmp/a.pty"
targets_pid=$started
start_companion "$tmp/mqtt" mqtt --broker "$broker" "$tmp/b.pty"
mqtt_pid=$started
sleep 3
t0=$(cpu_ticks $targets_pid); m0=$(cpu_ticks $mqtt_pid)
sleep "$seconds"
t1=$(cpu_ticks $targets_pid); m1=$(cpu_ticks $mqtt_pid)
hz=$(ticks_per_second)
awk -v t=$((t1 - t0)) -v m=$((m1 - m0)) -v hz="$hz" -v s="$seconds" 'BEGIN {
    printf "targets >/dev/null: %.2f %% of a core\n", 100 * t / hz / s
    printf "mqtt:               %.2f %% of a core\n", 100 * m / hz / s
    if (t > 0) printf "ratio mqtt/targets: %.2f\n", m / t
}'
kill -TERM $targets_pid $mqtt_pid 2>/dev/null || true
wait $targets_pid 2>/dev/null || true
wait $mqtt_pid 2>/dev/null || true

echo "== memory at 100 reports/s for ${hold} s"
start_sim "$tmp/c.pty" 100
start_companion "$tmp/hold" mqtt --broker "$broker" "$tmp/c.pty"
hold_pid=$started
sleep 5
first=$(rss_kib $hold_pid); high=$first; last=$first
for ((elapsed = 0; elapsed < hold; elapsed += 60)); do
    step=$((hold - elapsed < 60 ? hold - elapsed : 60))
    sleep "$step"
    kill -0 $hold_pid 2>/dev/null || { echo "rv7350 mqtt ended early" >&2; cat "$tmp/hold/stderr" >&2; exit 1; }
    last=$(rss_kib $hold_pid)
    [ "$last" -gt "$high" ] && high=$last
    echo "  $((elapsed + step)) s: RSS $last KiB"
done
echo "RSS first $first KiB, last $last KiB, highest $high KiB, growth $((last - first)) KiB"
echo "messages received by the subscriber: $(wc -l <"$tmp/received")"
}
