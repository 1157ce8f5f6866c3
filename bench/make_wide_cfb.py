#!/usr/bin/env python3
"""Writes a compound file (4096-byte sectors) whose root holds N empty
streams, for measuring a listing of a very large directory.
    make_wide_cfb.py OUT [N]   (default N = 1000000)"""
import struct
import sys

FREE, END, FATSECT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD
NOSTREAM = 0xFFFFFFFF
SECTOR = 4096


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    entries = count + 1
    dir_sectors = (entries * 128 + SECTOR - 1) // SECTOR
    fat_sectors = 1
    while fat_sectors * (SECTOR // 4) < fat_sectors + dir_sectors:
        fat_sectors += 1
    assert fat_sectors <= 109, "needs DIFAT sectors"

    # The streams' sibling tree: balanced, split at the middle; the deepest
    # level red when it is not full, every other node black.
    left = [NOSTREAM] * entries
    right = [NOSTREAM] * entries
    depth = [0] * entries
    stack = [(1, count, 0, None, None)]
    top = None
    while stack:
        lo, hi, d, parent, side = stack.pop()
        if lo > hi:
            continue
        mid = (lo + hi) // 2
        depth[mid] = d
        if parent is None:
            top = mid
        elif side == "l":
            left[parent] = mid
        else:
            right[parent] = mid
        stack.append((lo, mid - 1, d + 1, mid, "l"))
        stack.append((mid + 1, hi, d + 1, mid, "r"))
    deepest = max(depth[1:]) if count else 0
    full = count == (1 << (deepest + 1)) - 1

    def entry(name, kind, color, l, r, child, start, size):
        encoded = name.encode("utf-16-le") + b"\0\0"
        return (encoded.ljust(64, b"\0") + struct.pack("<HBBIII", len(encoded), kind, color, l, r, child)
                + bytes(16) + struct.pack("<IQQIQ", 0, 0, 0, start, size))

    header = (bytes.fromhex("D0CF11E0A1B11AE1") + bytes(16) + struct.pack("<HHHHH", 0x3E, 4, 0xFFFE, 12, 6)
              + bytes(6) + struct.pack("<IIIIIIIII", dir_sectors, fat_sectors, fat_sectors, 0, 4096, END, 0, END, 0)
              + b"".join(struct.pack("<I", i if i < fat_sectors else FREE) for i in range(109)))
    with open(out, "wb") as f:
        f.write(header.ljust(SECTOR, b"\0"))
        fat = [FATSECT] * fat_sectors
        fat += [fat_sectors + i + 1 for i in range(dir_sectors - 1)] + [END]
        fat += [FREE] * (fat_sectors * (SECTOR // 4) - len(fat))
        f.write(struct.pack("<%dI" % len(fat), *fat))
        chunk = [entry("Root Entry", 5, 1, NOSTREAM, NOSTREAM, top if count else NOSTREAM, END, 0)]
        for i in range(1, entries):
            red = depth[i] == deepest and not full and deepest > 0
            chunk.append(entry("s%07d" % i, 2, 0 if red else 1, left[i], right[i], NOSTREAM, END, 0))
            if len(chunk) >= 32768:
                f.write(b"".join(chunk))
                chunk = []
        unused = dir_sectors * (SECTOR // 128) - entries
        chunk.append(entry("", 0, 0, NOSTREAM, NOSTREAM, NOSTREAM, 0, 0) * unused)
        f.write(b"".join(chunk))


if __name__ == "__main__":
    main()
