#!/usr/bin/env python3
"""Writes the committed seed corpora of the two fuzzers (run from tests/fuzz)."""
import os, random, struct

def appledouble(entries):
    head = struct.pack('>II16sH', 0x00051607, 0x00020000, b'\0' * 16, len(entries))
    offset = len(head) + 12 * len(entries)
    descs, data = b'', b''
    for eid, body in entries:
        descs += struct.pack('>III', eid, offset + len(data), len(body))
        data += body
    return head + descs + data

finder = b'TEXTttxt' + struct.pack('>H', 0x4000) + b'\x01\x02\x03\x04' + b'\0' * 18
dates = struct.pack('>IIII', 0x10000000, 0x10000001, 0x80000000, 0x10000002)
netatalk = appledouble([(9, finder), (8, dates)])
afp = b'AFP\0' + struct.pack('>III', 0x00010000, 0, 0x0FFFFFFF) + finder + b'\0' * 12
sidecar = appledouble([(9, finder + b'\0' * 2), (2, b'r' * 300)])

def chunk(b):
    return struct.pack('>H', len(b)) + b

def metadata(flags, present, extra, chunks):
    return bytes([flags, present]) + struct.pack('>I', extra) + b''.join(chunk(c) for c in chunks)

cases = {
    'netatalk': metadata(0, 0x01, 0, [netatalk]),
    'afpinfo': metadata(0, 0x02, 0, [b'', afp]),
    'sidecar': metadata(2, 0x00, 0, [b''] * 6 + [sidecar]),
    'sidecar-beyond-read': metadata(2, 0x00, 5000, [b''] * 6 + [sidecar[:40]]),
    'all-sources-folder': metadata(3, 0x3F, 0, [netatalk, afp, b'fork', b'fork2', finder, b'res', sidecar]),
    'path-forms': metadata(4, 0x31, 0, [netatalk, b'', b'', b'', finder, b'res']),
    'truncated': metadata(2, 0x03, 0, [netatalk[:30], afp[:59], b'', b'', b'', b'', sidecar[:26]]),
}
os.makedirs('corpus/mac_metadata', exist_ok=True)
for name, data in cases.items():
    open('corpus/mac_metadata/' + name, 'wb').write(data)

rng = random.Random(17)
os.makedirs('corpus/hostile_host', exist_ok=True)
for n in range(12):
    size = rng.choice([16, 64, 256, 1024])
    open('corpus/hostile_host/seed-%02d' % n, 'wb').write(bytes(rng.randrange(256) for _ in range(size)))
open('corpus/hostile_host/no-faults', 'wb').write(bytes([0] * 1) + bytes([1] * 40) + bytes(range(256)))
