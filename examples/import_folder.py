#!/usr/bin/env python3
"""Imports every 3DS file of a folder into an M3D file, with the Python module.

For each SCENE.3ds the script makes SCENE.m3d in the output folder: it
imports the scene, sets the attribute "Source" to the scene's file name and,
when a picture of the same base name lies beside the scene (SCENE.bmp,
SCENE.jpg, ...), adds it as a preview. Then it prints one table row a file.

    python3 examples/import_folder.py FOLDER [OUTPUT-FOLDER]
"""

import os
import sys

import vantrel

PICTURE_EXTENSIONS = (".bmp", ".dib", ".jpg", ".jpeg", ".gif", ".tga", ".tif", ".tiff", ".pcx")
GEOMETRY_TYPES = {0: "none", 1: "volume", 2: "surface"}


def picture_beside(scene):
    """The picture file with the scene's base name, if there is one."""
    folder, name = os.path.split(scene)
    base = os.path.splitext(name)[0].lower()
    for entry in sorted(os.listdir(folder or ".")):
        stem, extension = os.path.splitext(entry)
        if stem.lower() == base and extension.lower() in PICTURE_EXTENSIONS:
            return os.path.join(folder, entry)
    return None


def import_scene(scene, output_folder):
    """Makes the M3D file of one scene; its table row."""
    descr = vantrel.M3DDescr()
    descr.ImportFile(scene)
    descr.SetAttribute("Source", os.path.basename(scene))
    picture = picture_beside(scene)
    if picture:
        descr.AddPreview().ImportFile(picture)
    target = os.path.join(output_folder, os.path.splitext(os.path.basename(scene))[0] + ".m3d")
    descr.SaveFile(target)
    return (os.path.basename(target), GEOMETRY_TYPES.get(descr.GeometryType, "?"), len(descr.TextureDescrs),
            len(descr.LEODescrs), ", ".join(str(p.Size) for p in descr.Previews) or "-",
            os.path.basename(picture) if picture else "-")


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    folder = argv[1]
    output_folder = argv[2] if len(argv) == 3 else folder
    os.makedirs(output_folder, exist_ok=True)
    scenes = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.lower().endswith(".3ds"))
    rows = [("file", "geometry", "textures", "LEOs", "previews", "picture")]
    failed = 0
    for scene in scenes:
        try:
            rows.append(import_scene(scene, output_folder))
        except vantrel.ComError as error:
            print(f"{os.path.basename(scene)}: {error}", file=sys.stderr)
            failed += 1
    widths = [max(len(str(row[i])) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        print("  ".join(str(cell).ljust(width) for cell, width in zip(row, widths)).rstrip())
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
