#!/usr/bin/env python3
"""Writes the example scene: examples/table.3ds and its texture picture
examples/Maps/Checker.bmp.

The scene holds two materials, "Wood" (a plain colour given as bytes) and
"Checker" (white, with the texture map MAPS\\CHECKER.BMP, spelt in a case that
differs from the picture's on disk), and two meshes:

- "Table": a box of 24 vertices (four per side, so each side has its own
  texture coordinates), 12 faces; the top's two faces are Checker, the rest
  Wood; with a smoothing list.
- "Lamp": a pyramid placed by a mirrored object matrix (its X axis points
  the other way). Its vertices and faces are stored as a modeller stores a
  mirrored object: reflected, and wound outward as they appear reflected.

Run it again to regenerate the same bytes:  python3 examples/make_example_3ds.py
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(chunk_id, data=b"", children=()):
    body = data + b"".join(children)
    return struct.pack("<HI", chunk_id, 6 + len(body)) + body


def name(text):
    return text.encode("ascii") + b"\0"


def colour_bytes(r, g, b):
    return chunk(0x0011, bytes((r, g, b)))


def colour_floats(r, g, b):
    return chunk(0x0010, struct.pack("<3f", r, g, b))


def material(material_name, diffuse, texture_file=None):
    children = [chunk(0xA000, name(material_name)), chunk(0xA020, children=[diffuse])]
    if texture_file is not None:
        # A map strength first, as modellers write it; the reader looks only
        # for the file name.
        strength = chunk(0x0030, struct.pack("<H", 100))
        children.append(chunk(0xA200, children=[strength, chunk(0xA300, name(texture_file))]))
    return chunk(0xAFFF, children=children)


def mesh(object_name, vertices, uvs, faces, groups, axes, smoothing=None):
    """faces: (a, b, c); groups: (material name, [face indices]);
    axes: X, Y, Z axis and origin, three floats each."""
    vertex_data = struct.pack("<H", len(vertices)) + b"".join(struct.pack("<3f", *v) for v in vertices)
    uv_data = struct.pack("<H", len(uvs)) + b"".join(struct.pack("<2f", *uv) for uv in uvs)
    face_children = [
        chunk(0x4130, name(group_name) + struct.pack("<H", len(indices)) + struct.pack(f"<{len(indices)}H", *indices))
        for group_name, indices in groups
    ]
    if smoothing is not None:
        face_children.append(chunk(0x4150, struct.pack(f"<{len(smoothing)}I", *smoothing)))
    face_data = struct.pack("<H", len(faces)) + b"".join(struct.pack("<4H", a, b, c, 7) for a, b, c in faces)
    triangles = chunk(0x4100, children=[
        chunk(0x4110, vertex_data),
        chunk(0x4140, uv_data),
        chunk(0x4160, struct.pack("<12f", *(value for axis in axes for value in axis))),
        chunk(0x4120, face_data, face_children),
    ])
    return chunk(0x4000, name(object_name), [triangles])


def table():
    """A 2 x 1 x 0.75 box standing on z = 0, each side its own four vertices."""
    x0, x1, y0, y1, z0, z1 = -1.0, 1.0, -0.5, 0.5, 0.0, 0.75
    # Each side: four corners counter-clockwise seen from outside.
    sides = [
        [(x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)],  # top
        [(x0, y1, z0), (x1, y1, z0), (x1, y0, z0), (x0, y0, z0)],  # bottom
        [(x0, y0, z0), (x1, y0, z0), (x1, y0, z1), (x0, y0, z1)],  # front
        [(x1, y1, z0), (x0, y1, z0), (x0, y1, z1), (x1, y1, z1)],  # back
        [(x1, y0, z0), (x1, y1, z0), (x1, y1, z1), (x1, y0, z1)],  # right
        [(x0, y1, z0), (x0, y0, z0), (x0, y0, z1), (x0, y1, z1)],  # left
    ]
    vertices, uvs, faces = [], [], []
    for side in sides:
        base = len(vertices)
        vertices += side
        uvs += [(0.0, 0.0), (2.0, 0.0), (2.0, 1.0), (0.0, 1.0)]
        faces += [(base, base + 1, base + 2), (base, base + 2, base + 3)]
    groups = [("Wood", list(range(2, 12))), ("Checker", [0, 1])]
    smoothing = [1 << (i // 2) for i in range(len(faces))]
    identity = [(1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0), (0.0, 0.0, 0.0)]
    return mesh("Table", vertices, uvs, faces, groups, identity, smoothing)


def lamp():
    """A pyramid leaning toward +x, seen through a matrix that mirrors x
    about x = 2."""
    origin = (2.0, 0.0, 0.0)
    base = [(1.75, -0.25, 0.75), (2.25, -0.25, 0.75), (2.25, 0.25, 0.75), (1.75, 0.25, 0.75)]
    apex = (2.2, 0.0, 1.5)
    shape = base + [apex]
    # Outward winding of the unmirrored shape.
    faces = [(0, 3, 2), (0, 2, 1), (0, 1, 4), (1, 2, 4), (2, 3, 4), (3, 0, 4)]
    # Stored as mirrored: every vertex reflected about x = 2, and each face
    # wound the other way round, so that it still points outward.
    vertices = [(2 * origin[0] - x, y, z) for x, y, z in shape]
    faces = [(a, c, b) for a, b, c in faces]
    uvs = [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0), (0.5, 0.5)]
    axes = [(-1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0), origin]
    return mesh("Lamp", vertices, uvs, faces, [("Wood", list(range(len(faces))))], axes)


def scene():
    editor = chunk(0x3D3D, children=[
        chunk(0x3D3E, struct.pack("<I", 3)),  # mesh version
        material("Wood", colour_bytes(150, 100, 60)),
        material("Checker", colour_floats(1.0, 1.0, 1.0), "MAPS\\CHECKER.BMP"),
        chunk(0x0100, struct.pack("<f", 1.0)),  # master scale
        table(),
        lamp(),
    ])
    return chunk(0x4D4D, children=[chunk(0x0002, struct.pack("<I", 3)), editor])


def checker_bmp(side=64, square=8):
    """A 24-bit BMP of dark and light squares."""
    row_bytes = (side * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(side):
        row = bytearray()
        for x in range(side):
            light = ((x // square) + (y // square)) % 2 == 0
            row += bytes((230, 230, 230)) if light else bytes((40, 60, 160))  # blue, green, red
        row += b"\0" * (row_bytes - len(row))
        pixels += row
    header_size = 14 + 40
    file_header = struct.pack("<2sIHHI", b"BM", header_size + len(pixels), 0, 0, header_size)
    info_header = struct.pack("<IiiHHIIiiII", 40, side, side, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return file_header + info_header + bytes(pixels)


def outputs():
    """The files this script makes: relative path -> bytes."""
    return {
        "table.3ds": scene(),
        os.path.join("Maps", "Checker.bmp"): checker_bmp(),
    }


def main(folder):
    for relative, data in outputs().items():
        path = os.path.join(folder, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else HERE)
