#!/usr/bin/env python3
"""Packs a base directory into one seed input of a fuzz target (the layout of *_fuzz.cpp).

usage: pack_seed.py TARGET SOURCE OUTPUT
  jam, squish: SOURCE is the path prefix of the base files (dir/area)
  hudson, msgdir: SOURCE is the directory
  ezycom: SOURCE is the base path; area 1 (AREA1/MsgH001) or, with SOURCE:101, area 101
"""
import glob
import os
import struct
import sys


def find(path):
    """The file of that name in any letter case, or None."""
    d, n = os.path.split(path)
    for e in os.listdir(d or '.') if os.path.isdir(d or '.') else []:
        if e.lower() == n.lower():
            return os.path.join(d, e)
    return None


def data(path):
    p = find(path)
    return open(p, 'rb').read() if p else b''


def chunk(b):
    b = b[:0xFFFF]
    return struct.pack('<H', len(b)) + b


def walk():
    return bytes([1, 80]) + chunk(b'Fax Service') + chunk(b'All')


def main():
    target, src, out = sys.argv[1:4]
    if target == 'jam':
        b = walk() + b''.join(chunk(data(src + e)) for e in ('.jhr', '.jdx', '.jdt')) + data(src + '.jlr')
    elif target == 'squish':
        b = walk() + chunk(data(src + '.sqd')) + chunk(data(src + '.sqi')) + data(src + '.sql')
    elif target == 'hudson':
        names = ('MSGINFO.BBS', 'MSGHDR.BBS', 'MSGIDX.BBS', 'MSGTOIDX.BBS', 'LastRead.Bbs')
        last = find(os.path.join(src, 'LastRead.Bbs'))
        b = walk() + bytes([2 if last else 0, 1])
        b += b''.join(chunk(data(os.path.join(src, n))) for n in names)
        b += data(os.path.join(src, 'MSGTXT.BBS'))
    elif target == 'msgdir':
        files = sorted(glob.glob(os.path.join(src, '*.[mM][sS][gG]')))[:8]
        b = walk() + bytes([len(files)]) + chunk(data(os.path.join(src, 'LastRead')))
        for i, f in enumerate(files):
            n = int(os.path.basename(f).split('.')[0])
            b += struct.pack('<H', n & 0x3FF)
            body = open(f, 'rb').read()
            b += body if i + 1 == len(files) else chunk(body)
    elif target == 'ezycom':
        area = 101 if src.endswith(':101') else 1
        src = src.split(':')[0]
        sub = 'AREA2' if area == 101 else 'AREA1'
        num = '%03d' % area
        b = walk() + bytes([1 if area == 101 else 0])
        b += b''.join(chunk(data(os.path.join(src, n))) for n in ('MsgCount.Bbs', 'MsgExprt.Bbs', 'MsgFast.Bbs'))
        b += chunk(data(os.path.join(src, sub, 'MsgH' + num + '.BBS')))
        b += data(os.path.join(src, sub, 'MsgT' + num + '.BBS'))
    else:
        sys.exit('unknown target ' + target)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    open(out, 'wb').write(b)


main()
