#!/usr/bin/env python3
"""Writes a window log folder of N MiB in 5 MiB files, for the benchmarks that read logs.

    bench/logfolder.py FOLDER MIB

Per report at 20 Hz one read with a target report of three targets and a target-in-area
report, and the link's lines about them, with areas set at the start. The same arguments
give the same bytes.
"""
import os, sys, time
root, mib = sys.argv[1], int(sys.argv[2])
limit = 5 * 1024 * 1024
total = mib * 1024 * 1024
step_ms = 50
period = 280  # the positions below repeat after this many reports

def hexbytes(b):
    return ''.join('%02X ' % x for x in b)

def frame(code, payload):
    body = bytes([code]) + bytes(payload)
    n = len(body)
    return bytes([0xFF, 0xEE, 0xDD, n >> 8, n & 0xFF]) + body + bytes([sum(body) & 0xFF, 0xDD, 0xEE, 0xFF])

# What follows the stamp, for each report of the period; '%s' is the stamp.
bodies = []
for k in range(period):
    xs = [((k * 3 + 40 * i) % 120) - 60 for i in range(3)]
    ys = [((k * 2 + 25 * i) % 70) + 5 for i in range(3)]
    payload = []
    for x, y in zip(xs, ys):
        payload += [x & 0xFF, y]
    flags = [1 if xs[0] < 0 else 0, 1 if xs[1] >= 0 else 0, 0]
    data = hexbytes(frame(7, payload) + frame(8, flags))
    bodies.append(('%s' + 'RecvData:' + data + '\n' + '%s' + 'start parse one frame.\n' + '%s' +
                   'function code:7\n' + '%s' + 'targetList size:3\n' + '%s' +
                   'start parse one frame.\n' + '%s' + 'function code:8\n'))

start = time.mktime((2026, 3, 1, 8, 0, 0, 0, 0, -1))
ms = 0
k = 0
n = 0
written = 0
day = None
while written < total:
    t = time.localtime(start + ms // 1000)
    day = os.path.join(root, time.strftime('%Y%m%d', t))
    os.makedirs(day, exist_ok=True)
    out = []
    size = 0
    if n == 0:
        s = time.strftime('[%Y-%m-%d %H:%M:%S', t) + '.%03d] ' % (ms % 1000)
        out.append(s + 'serial port:/dev/ttyUSB0,Buadrate：115200, result:OK\n')
        out.append(s + 'SendData:' + hexbytes(frame(4, [1, 0xB0, 0x50, 0xB0, 0, 0, 0, 0, 0x50, 0])) + '\n')
    second = None
    while size < limit:
        if ms // 1000 != second:
            second = ms // 1000
            prefix = time.strftime('[%Y-%m-%d %H:%M:%S', time.localtime(start + second))
        s = prefix + '.%03d] ' % (ms % 1000)
        line = bodies[k % period] % (s, s, s, s, s, s)
        out.append(line)
        size += len(line)  # ASCII: characters are bytes
        ms += step_ms
        k += 1
    block = ''.join(out).encode()
    with open(os.path.join(day, 'logfile_%d.txt' % n), 'wb') as f:
        f.write(block)
    written += len(block)
    n += 1
