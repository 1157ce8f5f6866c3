#!/usr/bin/env python3
"""Writes the large scene of the import benchmarks: 30 meshes, each a
181 x 181 vertex grid with texture coordinates (32,761 vertices, 64,800
faces), no smoothing list, its faces in two material groups of one half
each; about 39 MB.

    bench/make_large_3ds.py OUT.3ds
"""

import array
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
from make_example_3ds import chunk, colour_bytes, material, name  # noqa: E402

MESHES = 30
SIDE = 181  # vertices along each edge of a grid


def little_endian(values):
    if sys.byteorder != "little":
        values.byteswap()
    return values.tobytes()


def grid(index):
    cells = SIDE - 1
    points = array.array("f")
    uvs = array.array("f")
    for row in range(SIDE):
        for column in range(SIDE):
            points.extend((column * 0.01 + index * 2.0, row * 0.01, 0.001 * ((row * column) % 17)))
            uvs.extend((column / cells, row / cells))
    faces = array.array("H")
    for row in range(cells):
        for column in range(cells):
            a = row * SIDE + column
            faces.extend((a, a + 1, a + SIDE + 1, 0, a, a + SIDE + 1, a + SIDE, 0))
    face_count = cells * cells * 2
    half = face_count // 2
    groups = [
        chunk(0x4130, name(group) + struct.pack("<H", len(indices)) + little_endian(array.array("H", indices)))
        for group, indices in (("Matte", range(half)), ("Gloss", range(half, face_count)))
    ]
    triangles = chunk(0x4100, children=[
        chunk(0x4110, struct.pack("<H", SIDE * SIDE) + little_endian(points)),
        chunk(0x4140, struct.pack("<H", SIDE * SIDE) + little_endian(uvs)),
        chunk(0x4160, struct.pack("<12f", 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0)),
        chunk(0x4120, struct.pack("<H", face_count) + little_endian(faces), groups),
    ])
    return chunk(0x4000, name(f"Grid{index}"), [triangles])


def scene():
    materials = [material("Matte", colour_bytes(200, 180, 160)), material("Gloss", colour_bytes(40, 60, 90))]
    editor = chunk(0x3D3D, children=materials + [grid(i) for i in range(MESHES)])
    return chunk(0x4D4D, children=[editor])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_large_3ds.py OUT.3ds")
    with open(sys.argv[1], "wb") as f:
        f.write(scene())
