#!/usr/bin/env bash
# Opens a real session report in headless Chromium and checks it as a reader's browser sees
# it: no request leaves the file, no console error, every image decodes (natural width above
# 0). Keeps a screenshot of the whole page in the build folder.
#
#   scripts/report-check.sh [--build DIR] [--self-check]
#
# Records a short session against the module simulator (areas set with rv7350 set-area, the
# targets logged with --log), writes DIR/report-check/page.html with rv7350 report, and checks
# it; the screenshot is DIR/report-check/page.png. It also writes each picture alone with
# --images DIR/report-check/images and opens every file by itself: every picture of the page
# must be there, each SVG must show its axis labels as text, and each PNG must have ink at every place its SVG puts a text (the same
# paint routine makes both). With --self-check it also checks a copy of
# the page with a broken image, a request to a remote address and a console error, and fails
# unless each of the three is caught, and a copy of the pictures with the map's SVG texts
# removed, a blank PNG and a missing picture, each of which must be caught too. Chromium talks to this script over its debugging pipe;
# host names resolve to nothing, so no request can leave the machine.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-tests
self_check=0
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build_dir=$2; shift 2 ;;
    --self-check) self_check=1; shift ;;
    *) echo "usage: scripts/report-check.sh [--build DIR] [--self-check]" >&2; exit 2 ;;
    esac
done

bash scripts/deps.sh chromium fonts-wqy-microhei
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build_dir" --parallel "$(nproc)" --target rv7350 rv7350-sim >/dev/null
bin=$(cd "$build_dir/bin" && pwd)
out=$(cd "$build_dir" && pwd)/report-check
rm -rf "$out"
mkdir -p "$out/session"

sim_pid=
end_sim() {
    if [ -n "$sim_pid" ]; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
}
trap end_sim EXIT

"$bin/rv7350-sim" --rate 20 --targets 3 --seed 7 --bad-checksum 50 >"$out/sim.out" 2>"$out/sim.err" &
sim_pid=$!
for _ in $(seq 1 200); do
    [ -s "$out/sim.out" ] && break
    sleep 0.05
done
port=$(head -n 1 "$out/sim.out")
[ -n "$port" ] || { echo "report-check: the simulator did not start" >&2; exit 1; }
(
    cd "$out/session"
    # The session folder is the companion's working folder: --log writes its log tree there.
    export RV7350_HOME=$out/session
    "$bin/rv7350" set-area "$port" 1 --from -3,6 --to 0,1 --log >/dev/null 2>&1
    "$bin/rv7350" set-area "$port" 2 --from 0.5,5 --to 4,2 --type 1 --log >/dev/null 2>&1
    "$bin/rv7350" targets "$port" --count 200 --log >/dev/null 2>&1
)
end_sim
sim_pid=
"$bin/rv7350" report "$out/session/log" -o "$out/page.html" --lang en --tracks \
    --images "$out/images"

check() { # page screenshot | --images folder
    python3 - "$1" "$2" <<'PY'
import base64, glob, json, os, select, subprocess, sys, tempfile, time

page, shot = os.path.abspath(sys.argv[1]), sys.argv[2]
images_mode = sys.argv[1] == '--images'
if images_mode:
    page = os.path.abspath(shot)
page_url = 'file://' + page
deadline = time.monotonic() + 90

to_chrome_r, to_chrome_w = os.pipe()
from_chrome_r, from_chrome_w = os.pipe()
profile = tempfile.mkdtemp()
args = ['chromium', '--headless', '--disable-gpu', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--user-data-dir=' + profile, '--remote-debugging-pipe',
        # A PNG opened alone is read back through a canvas, which a file's own image may
        # feed only with this.
        '--allow-file-access-from-files',
        '--host-resolver-rules=MAP * ~NOTFOUND', 'about:blank']
if os.geteuid() == 0:
    args.insert(1, '--no-sandbox')

def pipes():
    os.dup2(to_chrome_r, 3)
    os.dup2(from_chrome_w, 4)

chrome = subprocess.Popen(args, pass_fds=(3, 4), preexec_fn=pipes,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(to_chrome_r)
os.close(from_chrome_w)

buffer = b''
next_id = 0
events = []

def send(method, params=None, session=None):
    global next_id
    next_id += 1
    message = {'id': next_id, 'method': method, 'params': params or {}}
    if session:
        message['sessionId'] = session
    os.write(to_chrome_w, json.dumps(message).encode() + b'\0')
    return next_id

def read_message():
    global buffer
    while b'\0' not in buffer:
        left = deadline - time.monotonic()
        if left <= 0:
            raise SystemExit('report-check: Chromium did not answer in time')
        ready, _, _ = select.select([from_chrome_r], [], [], left)
        if ready:
            chunk = os.read(from_chrome_r, 1 << 20)
            if not chunk:
                raise SystemExit('report-check: Chromium ended')
            buffer += chunk
    message, buffer = buffer.split(b'\0', 1)
    return json.loads(message)

def call(method, params=None, session=None):
    wanted = send(method, params, session)
    while True:
        m = read_message()
        if m.get('id') == wanted:
            if 'error' in m:
                raise SystemExit('report-check: %s failed: %s' % (method, m['error']))
            return m.get('result', {})
        events.append(m)

def wait_for(method):
    for i, m in enumerate(events):
        if m.get('method') == method:
            del events[i]
            return m
    while True:
        m = read_message()
        if m.get('method') == method:
            return m
        events.append(m)

# Each SVG's texts as boxes in its own units, which are the PNG's pixels.
SVG_TEXTS = """JSON.stringify(Array.from(document.querySelectorAll('text')).map(t => {
    const b = t.getBBox();
    const m = document.documentElement.getScreenCTM().inverse().multiply(t.getScreenCTM());
    const p = [[b.x, b.y], [b.x + b.width, b.y], [b.x, b.y + b.height],
               [b.x + b.width, b.y + b.height]].map(([x, y]) => new DOMPoint(x, y).matrixTransform(m));
    const xs = p.map(q => q.x), ys = p.map(q => q.y);
    return [t.textContent.trim(), Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)];
}))"""
# For each box: whether the PNG has a pixel in it as dark as text (frame lines are lighter).
PNG_INK = """(boxes => {
    const i = document.images[0];
    if (!i || !i.complete || i.naturalWidth <= 0) return JSON.stringify(null);
    const c = document.createElement('canvas');
    c.width = i.naturalWidth; c.height = i.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(i, 0, 0);
    return JSON.stringify([i.naturalWidth, i.naturalHeight, boxes.map(b => {
        const x0 = Math.max(0, Math.floor(b[1])), y0 = Math.max(0, Math.floor(b[2]));
        const w = Math.min(c.width, Math.ceil(b[3])) - x0, h = Math.min(c.height, Math.ceil(b[4])) - y0;
        if (w <= 0 || h <= 0) return false;
        const d = g.getImageData(x0, y0, w, h).data;
        for (let k = 0; k < d.length; k += 4)
            if (d[k] + d[k + 1] + d[k + 2] < 300) return true;
        return false;
    })]);
})(%s)"""

def open_alone(session, path):
    call('Page.navigate', {'url': 'file://' + path}, session)
    wait_for('Page.loadEventFired')

def evaluate(session, expression):
    result = call('Runtime.evaluate', {'expression': expression, 'returnByValue': True}, session)
    if 'exceptionDetails' in result:
        raise SystemExit('report-check: %s' % result['exceptionDetails'].get('exception', {}).get(
            'description', result['exceptionDetails'].get('text')))
    return json.loads(result['result']['value'])

try:
    target = call('Target.createTarget', {'url': 'about:blank'})['targetId']
    session = call('Target.attachToTarget', {'targetId': target, 'flatten': True})['sessionId']
    for domain in ('Page', 'Network', 'Runtime', 'Log'):
        call(domain + '.enable', session=session)
    call('Emulation.setDeviceMetricsOverride',
         {'width': 1000, 'height': 800, 'deviceScaleFactor': 1, 'mobile': False}, session)
    if images_mode:
        picture_problems = []
        svgs = sorted(glob.glob(os.path.join(page, '*.svg')))
        if not svgs:
            picture_problems.append('no picture in ' + page)
        # Every picture of the page is written alone.
        names = ['density', 'targets', 'occupancy-hourly-room', 'report-rate', 'link-health',
                 'events'] + ['occupancy-area%d' % k for k in (1, 2, 3)] + [
                 'occupancy-hourly-area%d' % k for k in (1, 2, 3)]
        for name in names:
            if not os.path.exists(os.path.join(page, name + '.svg')):
                picture_problems.append(name + '.svg: missing')
        for svg in svgs:
            name = os.path.basename(svg)[:-4]
            open_alone(session, svg)
            texts = evaluate(session, SVG_TEXTS)
            words = ' '.join(t[0] for t in texts)
            if name == 'density':
                wanted = ['x (m)', 'y (m)']
            elif name.startswith('occupancy-hourly-'):
                wanted = ['hour of day (local time']
            else:
                wanted = ['Time (UTC']
            for w in wanted:
                if w not in words:
                    picture_problems.append('%s.svg: no axis label "%s"' % (name, w))
            png = os.path.join(page, name + '.png')
            if not os.path.exists(png):
                picture_problems.append(name + '.png: missing')
                continue
            open_alone(session, png)
            ink = evaluate(session, PNG_INK % json.dumps(texts))
            if ink is None:
                picture_problems.append(name + '.png: does not decode')
                continue
            width, height, found = ink
            for (text, *_), has in zip(texts, found):
                if not has:
                    picture_problems.append('%s.png: no text where its SVG has "%s"' % (name, text))
            print('%s: %d texts, %d x %d px' % (name, len(texts), width, height))
        call('Runtime.evaluate', {'expression': '0'}, session)
    else:
        picture_problems = None
        call('Page.navigate', {'url': page_url}, session)
        wait_for('Page.loadEventFired')
        images = call('Runtime.evaluate', {
            'expression': 'JSON.stringify(Array.from(document.images).map('
                          'i => [i.alt, i.complete, i.naturalWidth]))',
            'returnByValue': True}, session)['result']['value']
        height = call('Runtime.evaluate', {'expression': 'document.documentElement.scrollHeight',
                                           'returnByValue': True}, session)['result']['value']
        call('Emulation.setDeviceMetricsOverride',
             {'width': 1000, 'height': int(height), 'deviceScaleFactor': 1, 'mobile': False}, session)
        data = call('Page.captureScreenshot', {'format': 'png'}, session)['data']
        with open(shot, 'wb') as f:
            f.write(base64.b64decode(data))
        # Whatever else arrived while the page loaded and rendered.
        call('Runtime.evaluate', {'expression': '0'}, session)
finally:
    chrome.terminate()
    try:
        chrome.wait(10)
    except subprocess.TimeoutExpired:
        chrome.kill()
        chrome.wait()

problems = []
for m in events:
    method, params = m.get('method'), m.get('params', {})
    if method == 'Network.requestWillBeSent':
        url = params['request']['url']
        alone = images_mode and url.startswith(page_url + '/')
        if not (url == page_url or url.startswith('data:') or alone):
            problems.append('request leaves the file: ' + url)
    elif method == 'Runtime.consoleAPICalled' and params.get('type') in ('error', 'assert'):
        problems.append('console error: %s' % [a.get('value') for a in params.get('args', [])])
    elif method == 'Runtime.exceptionThrown':
        problems.append('exception: %s' % params['exceptionDetails'].get('text'))
    elif method == 'Log.entryAdded' and params['entry'].get('level') == 'error':
        problems.append('console error: %s (%s)' % (params['entry'].get('text'),
                                                    params['entry'].get('url', '')))
if images_mode:
    problems += picture_problems
    print('%s: each picture alone' % page)
else:
    images = json.loads(images)
    if not images:
        problems.append('no image on the page')
    for alt, complete, width in images:
        if not complete or width <= 0:
            problems.append('image does not decode: %s' % alt)
    print('%s: %d images, %d px high, screenshot %s' % (page, len(images), height, shot))
for p in problems:
    print('  problem: ' + p)
sys.exit(1 if problems else 0)
PY
}

check "$out/page.html" "$out/page.png"
echo "report-check: page ok"
check --images "$out/images"
echo "report-check: pictures ok"

if [ "$self_check" = 1 ]; then
    # One broken image, one request out of the file, one console error: each must be caught.
    sed -e 's|</body>|<img alt="broken" src="data:image/png;base64,AAAA"><img alt="remote" src="http://report-check.invalid/x.png"><script>console.error("report-check")</script></body>|' \
        "$out/page.html" >"$out/broken.html"
    if check "$out/broken.html" "$out/broken.png" >"$out/broken.txt"; then
        echo "report-check: the broken page passed" >&2
        exit 1
    fi
    cat "$out/broken.txt"
    for expected in 'image does not decode: broken' 'request leaves the file: http://report-check.invalid/x.png' 'console error'; do
        if ! grep -qF "$expected" "$out/broken.txt"; then
            echo "report-check: not caught: $expected" >&2
            exit 1
        fi
    done
    echo "report-check: broken page caught"

    # A map whose SVG lost its texts and a PNG without any: both must be caught.
    rm -rf "$out/broken-images"
    cp -r "$out/images" "$out/broken-images"
    python3 - "$out/broken-images" <<'PY'
import os, re, struct, sys, zlib
folder = sys.argv[1]
with open(folder + '/density.svg') as f:
    svg = f.read()
with open(folder + '/density.svg', 'w') as f:
    f.write(re.sub(r'<text[^>]*>[^<]*</text>', '', svg))
os.remove(folder + '/link-health.svg')
with open(folder + '/events.png', 'rb') as f:
    width, height = struct.unpack('>II', f.read()[16:24])
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
rows = b''.join(b'\0' + b'\xff' * (3 * width) for _ in range(height))
with open(folder + '/events.png', 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
PY
    if check --images "$out/broken-images" >"$out/broken-images.txt"; then
        echo "report-check: the broken pictures passed" >&2
        exit 1
    fi
    cat "$out/broken-images.txt"
    for expected in 'density.svg: no axis label "x (m)"' 'events.png: no text where its SVG has' 'link-health.svg: missing'; do
        if ! grep -qF "$expected" "$out/broken-images.txt"; then
            echo "report-check: not caught: $expected" >&2
            exit 1
        fi
    done
    echo "report-check: broken pictures caught"
fi
