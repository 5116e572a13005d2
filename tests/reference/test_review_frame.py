"""Split_data_frame, strToInt and chartohex against a plain-Python parser.

The parser below is written from the frame format: a type byte, a length
byte L = 8 P + 3, P packets of 8 bytes and a final byte, two hexadecimal
digits per byte.  Sample packets carry two 24-bit two's-complement samples
scaled to microvolts, status 0x80 marks a marker packet whose bytes 2-5 form
a little-endian 32-bit value.  Every field of the record is compared, the
samples bit for bit, on random well-formed and malformed frames.
"""
import random
import struct

from alglib import Checks, finish, lib

SCALE = 0.02404054005940755


def digit(c):
    """c is a byte value 0..255."""
    if 48 <= c <= 57:
        v = c - 48
    elif 97 <= c <= 102:
        v = c - 87
    else:
        v = c - 55
    return v % 256


def byte_of(hi, lo):
    return (digit(hi) * 16 + digit(lo)) % 256


def parse(text):
    """text: bytes without the terminating NUL.  Returns a dict of the fields."""
    rec = {"valid": 0, "frame_type": 0, "sample_count": 0, "ch0": [0.0] * 50, "ch0_flag": [0] * 50,
           "ch1": [0.0] * 50, "ch1_flag": [0] * 50, "has_marker": 0, "marker_index": 0,
           "marker_value": 0}
    # The type byte needs both of its digits; a shorter text reports type 0.
    if len(text) >= 2:
        rec["frame_type"] = byte_of(text[0], text[1])
    if len(text) < 6:
        return rec
    packets = (len(text) - 6) // 16
    length = byte_of(text[2], text[3])
    if int((length - 3) / 8) != packets:  # truncation toward zero
        return rec
    rec["valid"] = 1
    rec["sample_count"] = packets

    def byte(r, b):
        at = 16 * r + 4 + 2 * b
        return byte_of(text[at], text[at + 1])

    def sample(r, first):
        v = byte(r, first) * 65536 + byte(r, first + 1) * 256 + byte(r, first + 2)
        if v >= 1 << 23:
            v -= 1 << 24
        return v * SCALE

    s = 0
    for r in range(packets):
        status = byte(r, 0)
        if status == 0x80:
            rec["has_marker"] = 1
            rec["marker_index"] = r
            v = 0
            for b in range(7, 1, -1):  # fold bytes 7 down to 2; the last four remain
                v = ((v << 8) + byte(r, b)) & 0xFFFFFFFF
            rec["marker_value"] = v - (1 << 32) if v >= 1 << 31 else v
            rec["sample_count"] -= 1
            continue
        rec["ch0_flag"][s] = 1 if status & 0x40 else 0
        rec["ch1_flag"][s] = 1 if status & 0x20 else 0
        rec["ch0"][s] = sample(r, 2)
        rec["ch1"][s] = sample(r, 5)
        s += 1
    return rec


def bits(v):
    return struct.pack("<d", v)


def compare(checks, text, tag):
    got = lib.Split_data_frame(text)
    want = parse(text)
    bad = [name for name in ("valid", "frame_type", "sample_count", "has_marker", "marker_index",
                             "marker_value") if getattr(got, name) != want[name]]
    for name in ("ch0_flag", "ch1_flag"):
        if list(getattr(got, name)) != want[name]:
            bad.append(name)
    for name in ("ch0", "ch1"):
        if [bits(v) for v in getattr(got, name)] != [bits(v) for v in want[name]]:
            bad.append(name)
    checks.check(not bad, f"{tag}: fields {bad} differ for {text[:60]!r}")
    return got


def hex_text(values, rng):
    """Bytes as hexadecimal digits, each digit in random case."""
    out = bytearray()
    for v in values:
        for d in "%02x" % v:
            out += (d.upper() if rng.random() < 0.5 else d).encode()
    return bytes(out)


def frame(rng, packets, status=None, extra=0, length=None):
    body = []
    for _ in range(packets):
        st = status if status is not None else rng.choice([rng.randrange(256), 0x80, 0x60, 0x00])
        body += [st] + [rng.randrange(256) for _ in range(7)]
    ln = 8 * packets + 3 if length is None else length
    text = hex_text([rng.randrange(256), ln] + body + [rng.randrange(256)], rng)
    return text + bytes(rng.choice(b"0123456789abcdefXYZ \x7f\xff") for _ in range(extra))


def main():
    checks = Checks()
    rng = random.Random(91)

    # The digit conversions over every byte value.
    for c in range(1, 256):
        ch = bytes([c])
        checks.check(lib.chartohex(ch) == digit(c), f"chartohex {c}")
    for hi in range(1, 256, 3):
        for lo in range(1, 256, 5):
            checks.check(lib.strToInt(bytes([hi]), bytes([lo])) == byte_of(hi, lo), f"strToInt {hi} {lo}")

    # Every status byte in a one-packet frame, with random sample bytes.
    for st in range(256):
        compare(checks, frame(rng, 1, status=st), f"status {st:#04x}")

    # Sample extremes: 0x7fffff, 0x800000, 0xffffff, 0x000000, 0x000001.
    for a, b in [(0x7FFFFF, 0x800000), (0xFFFFFF, 0x000001), (0, 0x800001)]:
        vals = [0x2A, 1, 0, 0, 0, 0, 0, 0]
        vals[2:5] = [(a >> 16) & 255, (a >> 8) & 255, a & 255]
        vals[5:8] = [(b >> 16) & 255, (b >> 8) & 255, b & 255]
        compare(checks, hex_text([1, 11] + vals + [0], rng), f"extremes {a:#x} {b:#x}")

    # Well-formed frames of 0..31 packets, mixed markers, up to 15 extra
    # characters (still valid) and exactly 16 extra (one packet too many).
    for trial in range(600):
        p = rng.randrange(32)
        extra = rng.choice([0, 0, rng.randrange(1, 16), 16])
        got = compare(checks, frame(rng, p, extra=extra), f"frame {trial} ({p} packets, +{extra})")
        checks.check(got.valid == (1 if extra < 16 else 0), f"frame {trial} validity")

    # Markers only, and several markers: the last one's position and value stay.
    for p in (1, 3, 31):
        compare(checks, frame(rng, p, status=0x80), f"all markers {p}")

    # Malformed: every length byte against texts of 0..3 packets, truncated and
    # empty texts, non-hexadecimal characters throughout.
    for p in range(4):
        for ln in range(256):
            compare(checks, frame(rng, p, length=ln), f"{p} packets, length byte {ln}")
    good = frame(rng, 2)
    for cut in range(len(good)):
        compare(checks, good[:cut], f"truncated to {cut}")
    for trial in range(300):
        n = rng.choice([rng.randrange(40), 16 * rng.randrange(8) + 6])
        text = bytes(rng.randrange(1, 256) for _ in range(n))
        compare(checks, text, f"noise {trial}")
    finish(checks)


if __name__ == "__main__":
    main()
