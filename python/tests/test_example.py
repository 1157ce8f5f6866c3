# The example script of examples/: a folder of 3DS files becomes M3D files
# with an attribute and, where a picture lies beside a scene, a preview.
import os
import shutil
import subprocess
import sys

import vantrel
from conftest import CHECKER_BMP, EXAMPLE_3DS, SOURCE_DIR


def test_import_folder_makes_one_document_a_scene(tmp_path):
    scenes = tmp_path / "scenes"
    (scenes / "Maps").mkdir(parents=True)
    shutil.copy(CHECKER_BMP, scenes / "Maps" / "Checker.bmp")
    for name in ("desk", "shelf"):
        shutil.copy(EXAMPLE_3DS, scenes / f"{name}.3ds")
    shutil.copy(CHECKER_BMP, scenes / "Desk.BMP")  # beside desk.3ds, spelt otherwise
    (scenes / "broken.3ds").write_bytes(b"not a scene")
    out = tmp_path / "out"

    result = subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "examples", "import_folder.py"),
                             str(scenes), str(out)], capture_output=True, text=True, env=os.environ)
    assert result.returncode == 1  # the broken scene
    assert "broken.3ds" in result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].split() == ["file", "geometry", "textures", "LEOs", "previews", "picture"]
    assert [line.split()[0] for line in lines[1:]] == ["desk.m3d", "shelf.m3d"]
    assert lines[1].split()[-1] == "Desk.BMP" and lines[2].split()[-1] == "-"

    desk, shelf = vantrel.M3DDescr(), vantrel.M3DDescr()
    desk.LoadFile(str(out / "desk.m3d"))
    shelf.LoadFile(str(out / "shelf.m3d"))
    assert (desk.GetAttribute("Source"), shelf.GetAttribute("Source")) == ("desk.3ds", "shelf.3ds")
    assert (len(desk.Previews), len(shelf.Previews)) == (1, 0)
    assert len(desk.TextureDescrs) == 1
    assert not (out / "broken.m3d").exists()
