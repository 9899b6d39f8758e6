#!/usr/bin/env bash
# Installs what is missing, builds the tool (Release) and starts it in ./run,
# the folder that holds its configuration, translation files and log tree.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DRV_BUILD_TESTS=OFF
cmake --build build --parallel "$(nproc)"

mkdir -p run
cp build/bin/ZPR_translate_cn.txt build/bin/ZPR_translate_en.txt run/
cd run

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$root/build/bin/rv7350-tool"
else
    echo "No display found: starting the tool under xvfb-run."
    exec xvfb-run -a "$root/build/bin/rv7350-tool"
fi
