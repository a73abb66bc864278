#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/: the
examples of configuration strings, mode texts, frames and replies that the
library is built for, in each target's input layout (see its source).
Run from this folder; the files it writes are committed."""
import base64
import os
import struct


def put(target, name, data):
    d = f'corpus/{target}'
    os.makedirs(d, exist_ok=True)
    with open(f'{d}/{name}', 'wb') as f:
        f.write(data)


def b(s):
    return s.encode()


def words(*x):
    return b''.join(struct.pack('<I', v & 0xFFFFFFFF) for v in x)


# flag readers: mode byte, site byte, name, 0, text
for n, m, s, name, text in [
    ('rate-suffix', 0, 0, 'RATE', 'DEVNO=0,IOM=(A2D,D2A),RATE=2M,GAIN=1.5,NAME=abc,'),
    ('gain-double', 0, 0, 'GAIN', 'DEVNO=0,IOM=(A2D,D2A),RATE=2M,GAIN=1.5,NAME=abc,'),
    ('group-value', 0, 0, 'A', 'A=(B=5,C=6),D'),
    ('dotted-name', 0, 0, 'A.B', 'A=(B=5,C=6),D'),
    ('nested-group', 0, 0, 'A', 'A=(B=(C=1),D=2)X'),
    ('choice', 1, 0, 'C', 'C=TWO,D'),
    ('mask', 1, 0, 'M', 'M=(ALPHA|-BETA|~GAMMA),N'),
    ('mask-all', 1, 0, 'M', 'M=(ALL|-DELTA)'),
    ('raw-path-lower', 0xFF, 0, 'FILE', 'DEVNO=0,IOM=NONE,FILE=/tmp/Ab,X,'),
    ('pattern-site', 9, 1, 'IOMx', 'DEVNO=0,IOM1=A2D,IOM2=D2A,PORT=MODULE1'),
    ('pattern-x-value', 9, 2, 'IOMx', 'DEVNO=0,IOMX=A2DX'),
    ('hex', 0, 0, 'NOSIG', 'DEVNO=0,IOM=NONE,NOSIG=0x73'),
    ('exponent', 0, 0, 'CCLK', 'CCLK=5E7,MBITS=8'),
    ('negative-exponent', 0, 0, 'ATCCALIB', 'TC=IRB0P,ATCCALIB=-2.5e-3'),
    ('bare-flag', 0, 0, 'UP12', 'VERBOSE=0,TO=5,INP=2,MCS=1,MCI=3,FLASHPORT=2,UP12,CCLK=50000000,MBITS=8'),
    ('prefix-name', 0, 0, 'AB', 'ABC=1,AB=2'),
    ('long-value', 0, 0, 'NAME', 'NAME=' + 'x' * 300),
]:
    put('fuzz_flags', n, bytes([m & 0xFF, s]) + b(name) + b'\0' + b(text))

# key names: key number (little-endian), then a name
for n, k, name in [('rate', 1, 'RATE'), ('lower', 4, 'gain'), ('core-offset', 0x1000010, 'CORE+0x10'),
                   ('mcore', 0x2000003, 'MCORE+3'), ('app', 0x4005, 'APP+5'), ('ioc', 0x1010, 'IOCALG'),
                   ('unknown', 999, 'NOSUCHKEY'), ('long', -1, 'ABCDEFGHIJKLMNOP'), ('minus', 9, 'TCOFF-1')]:
    put('fuzz_keys', n, struct.pack('<i', k) + b(name))

# mode texts: how byte, configuration string, 0, text
for n, how, cfg, t in [('sdn', 0, '', 'SDN'), ('sdn-bits-x', 0, '', 'SDN4X'), ('irig-p', 0, '', 'IRB0P'),
                       ('cpu-px', 0, '', 'CPUPX'), ('cpu-p-vft', 0, 'VFT=1', 'CPUP'), ('sdd-s', 0, '', 'SDDS'),
                       ('irig-x', 0, '', 'IRBX'), ('sms', 0, '', 'SMS'), ('dtl-fill', 0, 'NOTCFILL=1', 'DTL1F0'),
                       ('ztc', 0, '', 'ZTC'), ('vrt', 0, '', 'VRT3'), ('stc', 0, '', 'STC'), ('lower', 0, '', 'irb1'),
                       ('bad-bit', 0, '', 'SDN9'), ('bad-mode', 0, '', 'XYZ'), ('kept-text', 2, '', 'SDN1    '),
                       ('bit-by-tc', 1, '', 'QOR0')]:
    put('fuzz_parsetc', n, bytes([how]) + b(cfg) + b'\0' + b(t))


# time-code frames: a selector byte, then that decoder's input
def bcd(v, n):
    out = []
    for i in range(0, n, 4):
        d = v % 10
        v //= 10
        for j in range(4):
            if i + j < n:
                out.append((d >> j) & 1)
    return out


def msb(v, n):
    return [(v >> (n - 1 - i)) & 1 for i in range(n)]


# day 123, 12:34:56.789 with the fine fields, Barker code first
frame = [1, 1, 1, 0, 0, 1, 0] + bcd(56, 7) + bcd(34, 7) + bcd(12, 6) + bcd(123, 10) + bcd(789, 12)
frame += msb(1000, 11) + msb(5, 3) + [0] + msb(2, 3)
assert len(frame) == 67
put('fuzz_tcframe', 'mode-text', bytes([0, 1, 1]) + b'SDN4X')
put('fuzz_tcframe', 'serial-frame', bytes([2, 67 + 8, 1, 0]) + bytes(frame))
put('fuzz_tcframe', 'serial-frame-fill', bytes([2, 96 + 8, 0, 1]) + bytes(frame + [1] * 29))
capture = [0] * 5 + frame + [1] * (96 - 5 - 67)
cw = [sum(capture[w * 32 + i] << i for i in range(32)) for w in range(3)]
put('fuzz_tcframe', 'capture-words', bytes([1]) + struct.pack('<III', *cw) + bytes([0, 1, 1]))
irig = [0] * 100  # reference bit 0: 12:34:56 on day 123
for at, v, n in [(1, 6, 4), (6, 5, 3), (10, 4, 4), (15, 3, 3), (20, 2, 4), (25, 1, 2), (30, 3, 4), (35, 2, 4),
                 (40, 1, 2)]:
    for j in range(n):
        irig[at + j] = (v >> j) & 1
put('fuzz_tcframe', 'irig', bytes([3, 1, 0, 0]) + bytes(irig))
put('fuzz_tcframe', 'sdds-stamp', bytes([4]) + struct.pack('>II', 0x00000001, 0x2A05F200) + struct.pack('<I', 60))
put('fuzz_tcframe', 'barker-window', bytes([5, 0, 90]) + bytes(capture))


# USB JTAG request frames
def fr(t, *w):
    return words(0x12345678, t, *w)


put('fuzz_usbframe', 'register-read', fr(1, 0x48, 0, 4))
put('fuzz_usbframe', 'register-write', fr(2, 0x44, 0x12345678, 4))
put('fuzz_usbframe', 'card-command', fr(3, 2, 0x20000, 0, 1, 0))
put('fuzz_usbframe', 'bulk-read', fr(21, 0, -16, 3))
put('fuzz_usbframe', 'code-write', fr(5, 0, 64, 0))
put('fuzz_usbframe', 'jtag', fr(20, 0x10100000, 0x5, 32))
put('fuzz_usbframe', 'resync-after-garbage', b'\x12\x34\xAB' + fr(1, 0x48, 0, 4) + fr(3, 1, 2, 3, 4, 5))
put('fuzz_usbframe', 'partial', fr(3, 1, 2)[:-2])
put('fuzz_usbframe', 'most-negative-count', fr(21, 0, -0x80000000, 0))

# node replies: card, node + 1, how, sbytes + 1, rbytes + 1, tries, then the buffer words
put('fuzz_nodereply', 'reply-16', bytes([0, 1, 0, 9, 17, 2]) + words(0xAA0010AA, 0, 1, 2, 3, 4))
put('fuzz_nodereply', 'reply-with-header',
    bytes([0, 1, 1, 9, 17, 2]) + words(0xAA0010AA, 0, 0x100001, 0x100, 1, 2, 3, 4))
put('fuzz_nodereply', 'checksum-error-then-reply',
    bytes([0, 1, 0, 9, 17, 3]) + words(0x99000099, 0xAA0008AA, 0, 7, 8))
put('fuzz_nodereply', 'longer-than-asked', bytes([0, 1, 0, 5, 5, 1]) + words(0xAA00FFAA, 0, 1, 2, 3, 4, 5, 6))
put('fuzz_nodereply', 'silent', bytes([0, 1, 0, 5, 5, 3]))
put('fuzz_nodereply', 'typed-read',
    bytes([0x40, 2, 4 | (1 << 3), 1, 17, 2]) + words(0xAA0010AA, 0, 0x100001, 0x100, 9, 9, 9, 9))
put('fuzz_nodereply', 'receive-only', bytes([0, 0, 0, 0, 33, 1]) + words(0xAA0020AA, 0, *range(8)))

# open: how byte, the caller's configuration string, 0, the global flags
for n, how, c, g in [
    ('none', 0, 'DEVNO=0,IOM=NONE', ''),
    ('test-port', 0, 'DEVNO=0,IOM=TEST,TIMEOUT=5', ''),
    ('muxclk-px', 0, 'DEVNO=0,IOM=NONE,TIMEOUT=3,LOG=/Var/Log,MUXCLK=PX,', ''),
    ('groups', 0, 'DEVNO=0,IOM=(A2D,D2A),RATE=2M,GAIN=1.5,NAME=abc,', ''),
    ('time-code', 0, 'DEVNO=0,IOM=NONE,TC=IRB0P,ATCCALIB=0.25', ''),
    ('pm-port', 0, 'DEVNO=0,IOM=NONE,PORT=PM2TUNER12', ''),
    ('flags', 0, 'DEVNO=0,IOM=NONE,TEST,NOBRK,BIGEND,XTGO,RGO,DUAL', ''),
    ('network', 0, 'DEVNO=0,IOM=NONE,NIO=VRT,PKTY=SDDS,IPORT=NIO,SIOP=2,NIOP=4', ''),
    ('series-2', 0, 'DEVNO=1,IOM=A2D', ''),
    ('series-4', 0, 'DEVNO=2,IOM=NONE', ''),
    ('pcie', 0, 'DEVNO=3,IOM=NONE,MUXCLK=X,XSOE,XSTRM,NCCLK,PWR5OFF', ''),
    ('type-12', 0, 'DEVNO=4,IOM=NONE', ''),
    ('absent-card', 0, 'DEVNO=7,IOM=NONE', ''),
    ('too-many', 0, 'DEVNO=13', ''),
    ('two-equals', 0, 'DEVNO=0,A=B=1', ''),
    ('global-flags', 1, 'DEVNO=0,IOM=NONE', 'VERBOSE=1,TO=5,INP=2\nMUXCLK=PX'),
    ('braces-and-case', 1, 'devno=0,iom={a2d,d2a},file=/Tmp/X', 'Log=/a/B'),
    ('probe-mode', 2, 'DEVNO=0,IOM=NONE', ''),
]:
    put('fuzz_open', n, bytes([how]) + b(c) + b'\0' + b(g))

# packed images: output size (16 bits, little-endian), then the packed stream
for n, out, data in [
    ('two-leaves', 4, bytes([0x50, 0x68, 0x4C])),       # "ABBA"
    ('three-leaves', 3, bytes([0x2F, 0x17, 0x9B, 0xD5, 0x00])),  # "zyx"
    ('one-leaf', 1000, bytes([0xA8, 0x80])),           # 'Q' repeated
    ('deep-chain', 8, bytes(64)),                     # inner nodes without end
    ('empty', 0, b''),
]:
    put('fuzz_packed', n, struct.pack('<H', out) + data)

# TABLE text: channel byte, room (16 bits, little-endian), text
for n, dmac, room, text in [
    ('names', 1, 200, '{RATE,DEC,GAIN,FREQ}'),
    ('values', 1, 200, 'RATE=1000000,DEC=4,MBITS'),
    ('no-braces', 0, 64, 'VERSION,DRIVER,NAME'),
    ('small-room', 1, 12, '{RATE,DEC,GAIN,FREQ,CHNS}'),
    ('unknown', 2, 100, '{NOSUCH,RATE=,=5,}'),
]:
    put('fuzz_table', n, bytes([dmac]) + struct.pack('<H', room) + b(text))

# alias table: room byte (room - 1), alias, 0, the table's text
for n, room, alias, table in [
    ('known', 127, 'qub0', '# devices\nQUB0 DEVNO=0,IOM=TEST\n  qubx   DEVNO=3 \n\nEMPTY\n'),
    ('no-flags', 127, 'EMPTY', 'QUB0 DEVNO=0\nEMPTY\n'),
    ('too-small', 4, 'QUB0', 'QUB0 DEVNO=0,IOM=TEST,PORT=MODULE1\n'),
    ('unknown', 63, 'QUB9', 'QUB0 DEVNO=0\r\nQUB1\tDEVNO=1\n'),
    ('long-line', 255, 'BIG', 'BIG ' + 'X' * 600 + '\n'),
]:
    put('fuzz_alias', n, bytes([room]) + b(alias) + b'\0' + b(table))

# core-model keys: form byte (1 a key file, 0 a key table), the text
for n, how, text in [
    ('file', 1, '! a comment line\nS:MODE=fast ! comment\nL:GAIN=\n\nF:BW = 2K extra\nGRP={\nD:F=0.25\nL:LAST=3'),
    ('file-long-line', 1, 'S:T=' + 'x' * 300 + '\nL:A=1\n'),
    ('table', 0, '(NAME=TST,L:DEC=2K,F:BW=1.5M)'),
    ('table-group', 0, '{FILT={L:A=1,L:B=2}'),
    ('table-spaces', 0, '  D:X =  0.5 ,L:E=,NOEQ,Q:Z=1'),
    ('table-long-key', 0, 'L:' + 'K' * 60 + '=1,S:T=' + 'v' * 100),
]:
    put('fuzz_corekeys', n, bytes([how]) + b(text))

# chip images: selector byte (0 bit fields, 1 the pair and the level meter,
# 2 the Si5326 record, 4 the enhanced PLL, 5 the ADF4350, 6 the tuner and
# converter images, 7 the Si5338 planner, 8 the wideband DAC's rate searches
# and the L-band plans, 9 the N/D planner), then its numbers
for n, data in [
    ('bitfields', bytes([0]) + words(0xFF, 0x0C, 5)),
    ('bitfields-gap', bytes([0]) + words(0, 0x0A, 3)),
    ('pair', bytes([1]) + struct.pack('<d', 1.5) + words(0xFFFFFFFF, 0xC0000000, 16384)),
    ('pair-carry', bytes([1]) + struct.pack('<d', 0.99999999999) + words(1, 1, 0)),
    ('si5326', bytes([2, 1]) + struct.pack('<d', 10e6) + words(100000000, 100000000) + bytes([16, 16, 2, 0])
     + words(7, 2)),
    ('si5326-preset', bytes([2, 1]) + struct.pack('<d', 10e6) + words(30000000, 100000000) + bytes([16, 16, 1, 2])
     + words(7, 1)),
    ('si5326-small', bytes([2, 0]) + words(100000) + bytes([0]) + words(12345678, 98765432) + bytes([1, 16, 0, 3])
     + words(7, 4)),
    ('pll', bytes([4]) + words(100000000, 10000000, 450000000)),
    ('pll-inexact', bytes([4]) + words(40000001, 10000000, 450000000)),
    ('adf4350', bytes([5]) + struct.pack('<dd', 250, 10) + bytes([0])),
    ('adf4350-frac', bytes([5]) + struct.pack('<dd', 3000.001, 10) + bytes([1])),
    ('tuners', bytes([6]) + struct.pack('<ddddddd', 1000, 36, 20, 27, 300, 1000, 150)),
    ('si5338', bytes([7, 2]) + words(48) + bytes([1]) + words(0x1C, 5, 0, 3) + bytes([0])
     + words(10000, 40000, 10000, 10000, 10000, 10000)),
    ('si5338-fraction', bytes([7, 2]) + words(69) + bytes([1]) + words(0x81, 2, 0x40, 0) + bytes([0])
     + words(25000, 122880, 61440, 10000, 10000, 25000)),
    ('nd', bytes([9]) + words(1200000000 // 4) + bytes([0]) + words(10000000, 30)),
    ('nd-small-ref', bytes([9]) + words(841850000) + bytes([1]) + words(2, 17)),
]:
    put('fuzz_chipplan', n, data)

# MxFE configuration: selector byte (0 flags, 1 raw settings), then for the
# flags the sample rate (32 bits) and the configuration text
for n, rate, text in [
    ('defaults', 0, 'DEVNO=0,IOM1=AXD6,IOM2=NONE,'),
    ('rate', 750000000, 'DEVNO=0,IOM1=AXD6,ELVONUSERATE=1,'),
    ('tx-auto', 0, 'IOM1=AXD6,TXEN=1,TXGAIN=-6,'),
    ('nco-test', 0, 'IOM1=AXD6,TXNCOTEST=100,TXNCOAMP=-6,'),
    ('loopback', 0, 'IOM1=AXD6,LOOPBACK=1,RXIQSWAP=0,RXFNCO=5,'),
    ('dual', 0, 'IOM1=AXD6,RXDUAL=1,RXL=4,RXFDDC=3,RXFDDC1=48,RXCDEC=6,'),
    ('crossbar', 0, 'IOM1=AXD6,TXEN=1,TXCH=8,TXMI=4,TXCI=2,TXXBAR=0x04030201,'),
    ('refused', 0, 'IOM1=AXD6,ADCRATE=-5,DACRATE=1E20,RXCDEC=300,RFFREQ=-2147.483,FIXLANE=16.5,'),
]:
    put('fuzz_mxfe', n, bytes([0]) + words(rate) + b(text))

# RF tuner module: the step byte (which driver call, modulo 11; one seed
# per step), the 256 register bytes, then frequency (double), gain,
# bandwidth, power, mode and option word (32-bit each)
stray = bytearray(256)
stray[160 + 11] = 0xFF
stray[160 + 80:160 + 84] = bytes([0x7F, 0xFF, 0x80, 0x00])
for n, data in [
    ('quiet', bytes(256) + struct.pack('<diiiii', 900.0, 30, 20000000, -40, 1, 0x41)),
    ('stray-ram', bytes(stray) + struct.pack('<diiiii', float('nan'), -2147483648, 2147483647, 100, 7, -35)),
]:
    for step in range(11):
        put('fuzz_rfxd', f'{n}-step{step}', bytes([step]) + data)

# RF tuner module's drivers: the variant and step byte (step * 3 + variant
# - 1), then the register bytes; one seed per step
for step in range(7):
    put('fuzz_rfsynth', f'all-0x78-step{step}', bytes([step * 3 + step % 3]) + b'x' * 899)

# GPS module report: verbose byte (plus 3: the report through
# qub_dump_gps, one seed each way), then (address index, word) pairs
for n, data in [
    ('week-start', bytes([0]) + bytes([0]) + words(0) + bytes([1]) + words(2048 << 16 | 0x1309) + bytes([2]) + words(0)),
    ('updated', bytes([1]) + bytes([0]) + words(2) + bytes([7]) + words(0x75000000)),
    ('long-nmea', bytes([2]) + bytes([6]) + words(0xFFFF) + bytes([8]) + words(0x41504724)),
    ('scrambled', bytes([2]) + bytes([4]) + words(0x80000000) + bytes([5]) + words(0x7FFFFFFF) + bytes([7]) + words(0xFFFFFFFF)
     + bytes([1]) + words(0xFFFFFFFF)),
]:
    put('fuzz_gps', n, data)
    put('fuzz_gps', n + '-report', bytes([data[0] + 3]) + data[1:])

# belmir module: the operation byte (modulo 4; one seed per operation),
# the state block's 52 bytes after its checksum word
# (system word, FPGA rate, DAC rate, frequency, gain, attenuation, options,
# delay, interpolations, QDRX, attenuator, VGA, zone), the detector,
# temperature and level readings, then frequency and delay (doubles), gain
# and option word
def belmir_state(fpga, dac, mhz, gain, opts, f, l, qdrx):
    return struct.pack('<IqqdiiIihhBBBB', 0, fpga, dac, mhz, gain, 0, opts, 0, f, l, qdrx, 76, 26, 1)


for n, data in [
    ('plain', belmir_state(200000000, 4800000000, 1500.0, 0, 1, 2, 24, 0)
     + struct.pack('<IIIddii', 1000, 80, 16384, 1500.0, 1000.0, 0, 0x201)),
    ('zero-rates', belmir_state(0, 0, float('nan'), -2147483648, 0xFFFFFFFF, 0, 0, 1)
     + struct.pack('<IIIddii', 0xFFFFFFFF, 0xFFFFFFFF, 0, 1e300, float('inf'), 2147483647, -1)),
    ('huge-rates', belmir_state(0x7FFFFFFFFFFFFFFF, -0x8000000000000000, 1e308, 2147483647, 0x200, -1, -32768, 3)
     + struct.pack('<IIIddii', 4095, 50, 1, -1e9, -1e12, 70, 0)),
    # a frequency whose NCO word's fraction lies under the numerator's step
    ('tiny-fraction', base64.b64decode('AAAAAAAAAAAA/wEAAAcAAAAAAAAAAAAAAAD4fwAAAAFMGgH///////9HAAAAAACcdQCIPOQ4fgAAAAAAAPB/////f/////8=')),
]:
    for op in range(4):
        put('fuzz_belmir', f'{n}-op{op}', bytes([op]) + data)

# L-band tuner module: the operation byte (one seed per operation), the 72
# state block bytes, then the option word, level
# meter mode, detector word (32-bit each), level word (16-bit) and the query's
# sample rate and RF frequency (doubles)
def corvil_block(toggles, rate, vco, rf, bw, gain, opts, ref, bits, presel):
    return (struct.pack('<II5dIiiBBBBBB', 0, toggles, rate, vco, rf, bw, gain, opts, ref, 0, bits, 14, 22, 7, 0,
                        presel) + bytes(6))


nan, inf = float('nan'), float('inf')
for n, data in [
    ('set-up', corvil_block(0x4400, 100.0, 30.0, 1500.0, 100.0, 0.0, 1, 10, 16, 0) +
     struct.pack('<iiiHdd', 0x31, -1, 2513, 0x4000, 100.0, 1500.0)),
    ('stray', corvil_block(0xFFFFFFFF, nan, -inf, 1e308, nan, inf, 0xFFFFFFFF, -2147483648, 240, 200) +
     struct.pack('<iiiHdd', -1, 2147483647, -2147483648, 0xFFFF, nan, -1e308)),
]:
    for op in range(12):
        put('fuzz_corvil', f'{n}-{op}', bytes([op]) + data)

# selvik module: the operation byte (one seed per operation), the 168
# state-block bytes, then frequency (double), gain,
# attenuation (32-bit each), port and DDC record (a byte each)
sv = bytearray(168)
sv[4:8] = struct.pack('<i', 2)
sv[8:16] = struct.pack('<d', 3000.0)
sv[16:32] = struct.pack('<dii', 625.0, 12, 0)
sv[84:132] = struct.pack('<12i', 12, 4, 4, 32, 4, 0, 16, 0, 16, 2, 0, 0)
wild = bytearray(b'\xff' * 168)
wild[8:16] = struct.pack('<d', float('nan'))
for n, data in [
    ('planned', bytes(sv) + struct.pack('<diibb', 1000.0, -10, 20, 1, 1)),
    ('wild', bytes(wild) + struct.pack('<diibb', float('inf'), -2147483648, 2147483647, -7, 9)),
]:
    for op in range(10):
        put('fuzz_selvikstate', f'{n}-{op}', bytes([op]) + data)

# table and address text: room byte (0: 56), key, zero byte, text
tabletext = {
    'nested-key': b'\x00B.C\x00{A=1,B={C=2,D=3}}',
    'nested-table': b'\x00B\x00{A=1,B={C=2,D=3}}',
    'state-word': b'\x00E\x00{E=on,F="quoted"}',
    'small-room': b'\x03B\x00{A=1,B={C=2,D=3}}',
    'get-value': b'\x00FREQ\x00/Ctl/Tuner?FREQ=100',
    'lines': b'\x00B\x00A=1\nB=2\n,,C=3',
    'address-pair': b'\x00X\x00udp:127.0.0.1:8000/127.0.0.1:9000',
    'config-address': b'\x00ADDR\x00NIC,DEVNO=0,ADDR=udp:a:1/b:2,PORT=3',
    'quad-port': b'\x00IP\x00192.168.1.20:7000',
    'long-port': b'\x00X\x00ud\xe4p:127.0.0.11:8000127.0.0.1:9000',
}
for n, data in tabletext.items():
    put('fuzz_tabletext', n, data)

# qornet's reply table as results: prefix, zero byte, reply text
trslt = {
    'two-items': b'T\x00Kwel:RET{A=1,B=22}',
    'item-without-value': b'T\x00{A=1,B,C=3}',
    'nested': b'T\x00{A={B=1,C=2},D=4}',
    'long-key': b'T\x00{' + b'K' * 60 + b'=1}',
    'long-value': b'T\x00{V=' + b'v' * 200 + b'}',
}
for n, data in trslt.items():
    put('fuzz_trslt', n, data)

# core_alloc_vq's device text: room byte (room - 1), mode, 0, device text
corevq = {
    'alias-core-extra': b'\xff' + b'ITUN\x00T:12|FOO=1',
    'core-word-negative': b'\xff' + b'ITUN\x00T:CORE-1',
    'no-core-number': b'\xff' + b'ITUX\x00T',
    'small-room': b'\x10' + b'ITUN\x00T:12|FOO=1',
    'not-internal': b'\xff' + b'C\x00T:12',
}
for n, data in corevq.items():
    put('fuzz_corevq', n, data)

# fio data files: flag byte, step byte (1 + 64 n bytes), the file
def fio_header(offset, nbytes, total=0.0, separate=0):
    h = bytearray(512)
    h[0:12] = b'TARNEEEIEEEI'
    h[12:16] = struct.pack('<i', separate)
    h[32:48] = struct.pack('<dd', offset, nbytes)
    h[48:52] = struct.pack('<i', 1000)
    h[80:88] = struct.pack('<d', total)
    return bytes(h)


for n, fl, st, data in [
    ('plain', 0x4, 1, fio_header(512, 256) + bytes(range(256))),
    ('ring', 0x0C, 1, fio_header(512, 1024, 1536.0) + bytes(1024)),
    ('ring-small', 0x0C, 2, fio_header(512, 100, 64.0) + bytes(100)),
    ('no-header', 0x0, 0, b'TARN' + bytes(100)),
    ('nan-offset', 0x4, 1, fio_header(float('nan'), 256) + bytes(256)),
]:
    put('fuzz_fioheader', n, bytes([fl, st]) + data)

# board controller protocol readers: selector (0 line, 1 status and reply,
# 2 download blocks), line buffer size, controller output
put('fuzz_serial', 'line', bytes([0, 33]) + b'CMD=status\n')
put('fuzz_serial', 'line-too-long', bytes([0, 4]) + b'abcdefgh\n')
put('fuzz_serial', 'reply', bytes([1, 0]) + b'CMD=checkpwr\nChecking&\nGood\nendCMD\n')
put('fuzz_serial', 'reply-no-end', bytes([1, 0]) + b'CMD=status\nPower=on\n')
put('fuzz_serial', 'no-status', bytes([1, 0]) + b'ERR\n')
put('fuzz_serial', 'blocks', bytes([2, 0]) + struct.pack('<i', 3) + b'abc' + struct.pack('<i', 0) + b'endCMD\n')
put('fuzz_serial', 'block-too-long', bytes([2, 0]) + struct.pack('<i', 600) + b'x' * 600)
put('fuzz_serial', 'block-negative', bytes([2, 0]) + struct.pack('<i', -5))

# flash layout of the newest family: selector (device, raw length), length
# word, block address, digest's first sector, sector count, image bytes
def w5(v):
    return struct.pack('<Q', v & 0x3FFFFFFFF)[:5]


for n, sel, length, addr, first, count, fill in [
    ('boot-copy', 0, 0x40000, 0x81000, 0, 3, bytes(range(1, 200))),
    ('body', 1, 0x20000, 0x201000, 0x200, 2, b'\x00\x11\x22'),
    ('past-image-end', 0, 0x1000, 0x300000, 0xFFF, 1, b'\x5a'),
    ('unaligned', 0, 0x100, 0x2001, 5, 1, b'\x01'),
    ('above-64m', 0, 0x100, 0x4000000, 0, 1, b'\x01'),
    ('unknown-device', 2, 0x60000, 0, 0, 1, b'\x01'),
    ('raw-short-length', 4, 0x5FFFF, 0, 0, 1, b'\x01'),
    ('raw-long-length', 5, 0xFFFFFFFF, 0x200000, 0, 1, b'\x01'),
    ('window-end', 0, 0x7FFFF, 0xFFF000, 0xFFF, 2, b'\x33'),
]:
    put('fuzz_rbflayout', n, bytes([sel]) + struct.pack('<III', length, addr, first) + bytes([count]) + fill)

# device manager flash replies: reader (0 transaction, 1 identification,
# 2 digest, 3 acknowledgement), parameter, for a transaction its expected
# words and masks, then the replies (5 bytes each)
loose = 0x3FDFFFFFD
put('fuzz_sdmreply', 'transaction', bytes([0, 1]) + w5(0x4001) + w5(loose) + w5(1) + w5(1) + w5(0x4001) +
    w5(0x1234 << 2 | 1))
put('fuzz_sdmreply', 'transaction-mismatch', bytes([0, 0]) + w5(0x4001) + w5(loose) + w5(0x5001))
put('fuzz_sdmreply', 'transaction-after-empty-reads', bytes([0, 0]) + w5(3) + w5(loose) + w5(0) * 10 + w5(3))
put('fuzz_sdmreply', 'ident', bytes([1, 0]) + w5(0x4001) + w5(0x20BB20 << 2 | 1))
put('fuzz_sdmreply', 'ident-no-id', bytes([1, 1]) + w5(0x4001))
put('fuzz_sdmreply', 'digest', bytes([2, 3]) + w5(0x40001) + b''.join(w5((k * 0x01010101) << 2 | 1) for k in range(1, 16))
    + w5(0xFFFFFFFF << 2 | 3))
put('fuzz_sdmreply', 'digest-bad-flags', bytes([2, 3]) + w5(0x40001) + w5(7 << 2 | 3) + w5(1) * 15)
put('fuzz_sdmreply', 'ack', bytes([3, 8]) + w5(0) + w5(1))
put('fuzz_sdmreply', 'ack-error', bytes([3, 2]) + w5(0x5 << 2 | 1))
put('fuzz_sdmreply', 'ack-timeout', bytes([3, 0]) + w5(0) * 4)

# network stream datagrams: mode byte (value % 8 + 2 is the PKTMODE), then
# datagrams, each a 16-bit length (bit 15: foreign sender) and its bytes
def qor_packet(k):
    h = bytearray(64)
    h[0:4] = b'efg\0'
    h[4:8] = struct.pack('<I', k)
    return bytes(h) + words(*range(256 * k, 256 * k + 256))


def vrt_packet(k):
    h = struct.pack('>IIII', 0x1C600108 | (k & 15) << 16, 0, 0x104D77, 0x820F) + bytes(12)
    return h + words(*range(256 * k, 256 * k + 256)) + bytes(4)


def datagrams(*ds):
    return b''.join(struct.pack('<H', len(d) | (0x8000 if foreign else 0)) + d for d, foreign in ds)


put('fuzz_datagram', 'qor-in-order', bytes([1]) + datagrams((qor_packet(0), 0), (qor_packet(1), 0)))
put('fuzz_datagram', 'qor-swapped', bytes([1]) + datagrams((qor_packet(0), 0), (qor_packet(2), 0), (qor_packet(1), 0)))
put('fuzz_datagram', 'qor-foreign-short', bytes([1]) + datagrams((qor_packet(0), 1), (qor_packet(0)[:100], 0)))
# a payload of two packets taken whole in order, and one with no payload
put('fuzz_datagram', 'qor-long-in-order',
    bytes([1]) + datagrams((qor_packet(0) + words(*range(256, 512)), 0), (qor_packet(1), 0)))
put('fuzz_datagram', 'qor-empty-in-order', bytes([1]) + datagrams((qor_packet(0)[:64], 0), (qor_packet(1), 0)))
put('fuzz_datagram', 'vrt-in-order', bytes([3]) + datagrams((vrt_packet(0), 0), (vrt_packet(1), 0)))
context = struct.pack('>IIIIIIII', 0x4850000B, 0x10, 0x104D77, 0x8200000F, 0, 0, 0, 0x00860000) + words(0, 0, 0)
put('fuzz_datagram', 'vrt-context', bytes([3]) + datagrams((context, 0), (vrt_packet(0), 0)))
# network module set-ups and keys: module index, direction and gain byte,
# rate, width, two time-code offset doubles, group, then configuration items
NETMODS = ['SNTXD1', 'SNTXD2', 'SNTXD4', 'DXSNT4', 'SNTXD5', 'SNTXD6', 'DXSNT6', 'SNTXD7', 'SDDSXD5', 'DXSDDS5',
           'TGSXD2', 'DXTGS2', 'TGSXD1', 'TGVXD1', 'DXTGV1']


def netmod(module, out, rate, bits, items, tc=(1.5, 2.0), group=0x030201EF):
    return (bytes([NETMODS.index(module), (1 if out else 0) | (64 << 1)]) + struct.pack('<i', rate) +
            struct.pack('<b', bits) + struct.pack('<dd', *tc) + struct.pack('<I', group) + b(items))


for n, args in [
    ('kalvan-oc3-removal', ('SNTXD1', False, 20000000, 16, 'OC12,OC3FROMOC12,OC3NUM=2')),
    ('lorvik-oc12-removal', ('SNTXD2', False, 20000000, 16, 'OC48,OC12FROMOCX,OC12NUM=2')),
    ('lorvik-negative-number', ('SNTXD2', False, 20000000, 16, 'OC48,OC12FROMOCX,OC12NUM=-1')),
    ('mavrin-masked-number', ('SNTXD4', False, 20000000, 16, 'OC96,OC3NUM=70')),
    ('mavrin-full-rate', ('DXSNT4', True, 20000000, 16, 'OC192FULL,G709FEC')),
    ('norvel-oc24', ('SNTXD5', False, 20000000, 16, 'OC48,OC24FROMOCX,OC24NUM=1,SLVENABLE')),
    ('ostvik-oc192', ('SNTXD6', False, 20000000, 16, 'OC192,OC12NUM=3,SNTJ0BYTE=90')),
    ('ostvik-no-rate', ('DXSNT6', True, 0, 16, 'SNTRXGAIN=4')),
    ('pelran-debug', ('SNTXD7', False, 20000000, 16, 'OC48,LVDSDBG=300,SNTDBGDECIM=17,SNTCHKJTG')),
    ('sdds-input-leak', ('SDDSXD5', False, 1000000, 8, 'SDDSLEAK,RXFFWM=15,IPVLAN1=0x123,JOIN1=239.1.2.3')),
    ('sdds-input-zero-rate', ('SDDSXD5', False, 0, 16, 'SDDSLEAK')),
    ('sdds-output', ('DXSDDS5', True, 10000000, 16, 'IPDEST1=239.1.2.3,TXTCOFFSET=1e30')),
    ('sdds-output-arp', ('DXSDDS5', True, 10000000, 4, 'IPDEST1=10.0.0.5:5000,IPVLAN=150,TXVLANOVRIDE', (1e30, 0))),
    ('tgsdds-input', ('TGSXD2', False, 10000000, 16, 'RXUDPHDRSZ=2000,RXUDPPKTSZ=100,TXTESTOUT,TXTPKTCNT=257')),
    ('tgsdds-output-udp', ('DXTGS2', True, 100000000, 16, 'IPDEST1=239.1.2.3,TXRAWUDP=65512,TXUDPCHKSUM')),
    ('tgsdds-rev1', ('TGSXD1', False, 400000, -8, 'TXTESTOUT,TGPORTS=3')),
    ('tgvita-input', ('TGVXD1', False, 10000000, 16, 'VRTSIZE=100,JOIN1=239.1.2.3,IPVLAN=5')),
    ('tgvita-output', ('DXTGV1', True, 100000000, 65, 'IPDEST1=239.1.2.3:5000,VRTSIZE=1000')),
]:
    put('fuzz_netmod', n, netmod(*args))

# QSFP option texts: the text
for n, t in [('addr', '192.168.1.20'), ('addr-port', '10.0.0.5:5000'), ('addr-plus', '239.1.2.3+4'),
             ('addr-or-and', '10.0.0|3.255&7'), ('single-number', '3232235777'), ('port-only', ':65535'),
             ('port-huge', '1.2.3.4:99999999999'), ('sid-hex', 'A5F0'), ('sid-any', 'ANY'), ('sid-ffff', '0xFFFF'),
             ('sid-negative', '-12'), ('rf', '1575.42'), ('rf-exponent', '1.5e3'), ('rf-huge', '1e300'),
             ('rf-nan', 'nan'), ('newline', '10.0.0.1\n:80')]:
    put('fuzz_qsfptext', n, b(t))

# external converter settings: three doubles (value, band edge, XCF), then
# the setting text
for n, v, edge, xcf, t in [('bypass', 0, 0, 0, 'bypass'), ('commanded', 12000, 3000, 70, 'ar1.2:12000'),
                           ('inverted', 5400, 3000, 70, 'at-conv_1:5400<'), ('lnb', 11700, 9750, 0, 'lnb.3:10700'),
                           ('below-edge', 1000, 3000, 70, 'ax'), ('long-name', 0, 0, 0, 'a' * 16),
                           ('channel-huge', 0, 0, 0, 'ar.99999999999'), ('value-nan', 0, 0, 0, 'ar:nan'),
                           ('alias-bad', 0, 0, 0, 'ar-a/b'), ('empty-alias', 0, 0, 0, 'ar-')]:
    put('fuzz_xcvrplan', n, struct.pack('<ddd', v, edge, xcf) + b(t))

# the framework's time text
for n, t in [('whole', '2024:02:29::23:59:59'), ('fraction', '1950:1:1::0:0:0.25'), ('leap-second', '2016:12:31::23:59:60.5'),
             ('year-0', '0:1:1::0:0:0'), ('far-year', '99999:12:31::0:0:0'), ('negative-year', '-44:3:15::12:0:0'),
             ('bad-month', '2024:13:1::0:0:0'), ('trailing', '2024:1:1::0:0:0x'), ('spaces', ' 2024: 1: 1:: 0: 0: 0'),
             ('too-long', '2024:1:1::0:0:0.' + '0' * 70)]:
    put('fuzz_timetext', n, b(t))

# the runner's arguments and switches, separated by zero bytes
for n, words_ in [('echo', ['ECHO', 'a', '/N=5', '/BARE', '/D=2.5']), ('hex', ['x', '/N=0x1F', '/M=-0x10']),
                  ('bad-number', ['x', '/MAXOUT=abc']), ('empty-value', ['x', '/MAXOUT=']),
                  ('fraction', ['x', '/MAXOUT=1.5']), ('huge', ['x', '/N=1e300', '/M=-1e300', '/K=inf']),
                  ('not-switch', ['/1A', '/=5', '/A-B=3', '//X']), ('long-value', ['x', '/T=' + 'v' * 200]),
                  ('numbers', ['1', '2.5', 'x', '1e999', '-7']), ('repeated', ['x', '/N=1', '/n=2'])]:
    put('fuzz_runner', n, b'\0'.join(b(w) for w in words_))

# RAM-disk place files: the header's element count (32-bit), then the
# place file (offset and length, 64-bit words)
for n, count, place in [('in-place', 4096, struct.pack('<QQ', 0x10000, 8192)),
                        ('at-start', 16, struct.pack('<QQ', 0, 32)),
                        ('unaligned', 16, struct.pack('<QQ', 0x10001, 32)),
                        ('past-disk', 16, struct.pack('<QQ', 0xFF000, 0x10000)),
                        ('short-place', 16, struct.pack('<QQ', 0, 64)[:12]),
                        ('zero-length', 0, struct.pack('<QQ', 0x1000, 0)),
                        ('length-wraps', 16, struct.pack('<QQ', 0x1000, 0xFFFFFFFFFFFFF001)),
                        ('block-past-int', 16, struct.pack('<QQ', 0x200 << 31, 32)),
                        ('less-than-header', 4096, struct.pack('<QQ', 0, 100))]:
    put('fuzz_ramdplace', n, struct.pack('<I', count) + place)

# QORSIM settings
for n, t in [('two-cards', '0:QUB5,1:QUB2.3'), ('modules', '0:QUB5+KOLVAR/GPS/GPS.1'), ('tfdd', '2:qub6+TFDD'),
             ('design', '0:QUB8@qub8qsfp/4'), ('controller', 'acm0'), ('controller-card', 'acm1=mb:QUB8/GPS'),
             ('controller-faults', 'acm2!silent!block64!dribble'), ('controller-gps', 'acm0:QUB9!gps.1'),
             ('type-n', '3:type4'), ('repeated-devno', '0:QUB5,0:QUB6'), ('bad-kind', '0:QUBX'),
             ('devno-past', '13:QUB5'), ('three-gps', '0:QUB5/GPS/GPS/GPS'), ('empty-alias', 'acm3=')]:
    put('fuzz_qorsim', n, b(t))

# the driver's status file
STATUS = 'RamStart  : %d Mby\nRamDisk   : %d Mby\nRamMapped : %d Mby\nRamPage   : %d Kby\nRamAlloc  : %d\n'
for n, v in [('driver', (4096, 512, 256, 4, 1)), ('manual', (0, 0, 0, 4, 0)), ('big-page', (4096, 512, 256, 2048, 1)),
             ('negative', (4096, -512, 256, 4, 1)), ('page-overflow', (4096, 512, 256, 4194304, 1)),
             ('alloc-negative', (4096, 512, 256, 4, -3))]:
    put('fuzz_statusfile', n, b(STATUS % v))
put('fuzz_statusfile', 'four-numbers', b('RamStart  : 1 Mby\nRamDisk   : 2 Mby\nRamMapped : 3 Mby\nRamPage   : 4 Kby\n'))
put('fuzz_statusfile', 'int-overflow', b(STATUS % (4096, 512, 256, 4, 1)).replace(b'4096', b'99999999999'))

# quovin destination MAC texts
for n, t in [('mac', '00:1b:c2:0d:e4:5f'), ('short-groups', '0:1b:C2:d:e4:5F'), ('three-digits', '100:1b:c2:0d:e4:5f'),
             ('five', '00:1b:c2:0d:e4'), ('seven', '00:1b:c2:0d:e4:5f:77'), ('dashes', '00-1b-c2-0d-e4-5f'),
             ('negative', '-1:1b:c2:0d:e4:5f'), ('trailing', '00:1b:c2:0d:e4:5fx')]:
    put('fuzz_quovinmac', n, b(t))

# nioFile: mode byte (0 download, 1 upload, 2 export), then the answer
DATA = b'TARN' + bytes(508) + bytes(range(64))
for n, mode, answer in [('download', 0, b'HTTP/1.1 200 OK\r\nContent-Length: 576\r\n\r\n' + DATA),
                        ('download-short', 0, b'HTTP/1.1 200 OK\r\nContent-Length: 9999\r\n\r\n' + DATA[:100]),
                        ('no-length', 0, b'HTTP/1.1 200 OK\r\n\r\n'),
                        ('not-found', 0, b'HTTP/1.1 404 Not Found\r\n\r\n'),
                        ('no-blank-line', 2, b'HTTP/1.1 200 OK\r\nContent-Length: 576\r\n' + DATA),
                        ('bad-length', 0, b'HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n'),
                        ('length-huge', 0, b'HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n'),
                        ('upload', 1, b'HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n'),
                        ('upload-more', 1, b'HTTP/1.1 201 Created\r\nContent-Length: 100000\r\n\r\n'),
                        ('empty', 0, b''), ('length-at-end', 0, b'HTTP/1.1 200 OK\r\nContent-Length:')]:
    put('fuzz_niofile', n, bytes([mode]) + answer)
