"""vantrel import: 3DS scenes, SAT volumes and documents into new M3D and M4D
files, with what the import read; the bundled example; lib3ds as the peer
that counts what a 3DS file holds."""

import glob
import json
import os
import re
import shutil
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from clitest import SOURCE_DIR, CliTestCase, main  # noqa: E402
from test_info import SAT, bmp, composite, write_cfb  # noqa: E402

EXAMPLES = os.path.join(SOURCE_DIR, "examples")
sys.path.insert(0, EXAMPLES)
import make_example_3ds as scene3ds  # noqa: E402

ASSIMP_MODELS = "/usr/share/assimp/models/3DS"
NO_TEXTURE = "{00000000-0000-0000-0000-000000000000}"
IDENTITY = [(1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0), (0.0, 0.0, 0.0)]


def scene_file(*children):
    return scene3ds.chunk(0x4D4D, children=[scene3ds.chunk(0x3D3D, children=list(children))])


def report_numbers(stdout):
    """The figures of the report lines, e.g. {"meshes read": 2, ...}."""
    return {key.strip(): int(value) for key, value in re.findall(r"([a-z ]+): (\d+)", stdout.decode())}


class ImportTest(CliTestCase):
    def info(self, path):
        return json.loads(self.run_vantrel("info", path, "--json", check=0).stdout)

    def test_example_scene_as_one_body_and_as_composite(self):
        source = os.path.join(EXAMPLES, "table.3ds")
        one = self.run_vantrel("import", source, "-o", self.path("table.m3d"), check=0)
        self.assertEqual(one.stderr, b"")
        figures = report_numbers(one.stdout)
        self.assertEqual((figures["meshes read"], figures["faces read"], figures["faces skipped"]), (2, 18, 0))
        self.assertEqual(figures["texture files found"], 1)

        doc = self.info(self.path("table.m3d"))
        self.assertEqual(doc["GeometryType"], 2)  # triangle geometry
        self.assertEqual(doc["DataItemDescrs"], [])
        # The picture MAPS\CHECKER.BMP names is Maps/Checker.bmp; the merged
        # geometry's Checker material uses its texture record.
        texture, = doc["TextureDescrs"]
        self.assertEqual(texture["format"], "bmp")
        self.assertEqual(doc["UsedTextures"], [NO_TEXTURE, texture["TextureID"]])  # Wood has none

        self.run_vantrel("import", source, "-o", self.path("table.M4D"), check=0)
        doc = self.info(self.path("table.M4D"))
        self.assertEqual([item["Name"] for item in doc["DataItemDescrs"]], ["Table", "Lamp"])
        table, lamp = doc["DataItemDescrs"]
        self.assertEqual(table["GeometryType"], 2)
        self.assertEqual(lamp["GeometryType"], 2)
        # Each item has records of its own materials' textures only.
        texture, = table["TextureDescrs"]
        self.assertEqual(table["UsedTextures"], [NO_TEXTURE, texture["TextureID"]])
        self.assertEqual((lamp["TextureDescrs"], lamp["UsedTextures"]), ([], [NO_TEXTURE]))

    def test_example_script_regenerates_the_same_bytes(self):
        folder = self.path("regenerated")
        subprocess.run([sys.executable, os.path.join(EXAMPLES, "make_example_3ds.py"), folder], check=True)
        for relative in ("table.3ds", os.path.join("Maps", "Checker.bmp")):
            self.assertEqual(self.read(os.path.join(folder, relative)), self.read(os.path.join(EXAMPLES, relative)),
                             relative)

    def test_texture_files_missing_or_broken_are_warned_of(self):
        self.write("broken.bmp", b"not a picture")
        self.write("good.bmp", bmp(2, 2))
        vertices = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 1, 0)]
        faces = [(0, 1, 2), (0, 0, 1), (0, 1, 9), (1, 3, 2)]  # two corners at one point; index past the vertices
        colour = scene3ds.colour_bytes(10, 20, 30)
        source = self.write("s.3ds", scene_file(
            scene3ds.material("Missing", colour, "NOPE.BMP"),
            scene3ds.material("Broken", colour, "broken.bmp"),
            scene3ds.material("Good", colour, "GOOD.BMP"),
            scene3ds.mesh("Quad", vertices, [(0, 0)] * 4, faces, [("Good", [0, 1, 2, 3])], IDENTITY)))
        result = self.run_vantrel("import", source, "-o", self.path("s.m3d"), check=0)
        figures = report_numbers(result.stdout)
        self.assertEqual((figures["meshes read"], figures["faces read"], figures["faces skipped"]), (1, 4, 2))
        self.assertEqual(figures["texture files found"], 2)
        warnings = result.stderr.decode().splitlines()
        self.assertEqual(len(warnings), 2, warnings)
        self.assertIn("NOPE.BMP not found", warnings[0])
        self.assertIn("0x80070002 (ERROR_FILE_NOT_FOUND)", warnings[0])
        self.assertIn("broken.bmp", warnings[1])
        self.assertIn("could not be imported", warnings[1])
        # The good picture is the texture of the geometry's material.
        doc = self.info(self.path("s.m3d"))
        good = [t["TextureID"] for t in doc["TextureDescrs"] if t["format"] == "bmp"]
        self.assertEqual(len(good), 1)
        self.assertEqual(doc["UsedTextures"], good)

    def test_sat_volume_and_documents(self):
        sat = self.write("lamp.sat", SAT)
        self.write("lamp.bmp", bmp(4, 2))
        result = self.run_vantrel("import", sat, "-o", self.path("lamp.m3d"), check=0)
        self.assertNotIn(b"meshes read", result.stdout)
        doc = self.info(self.path("lamp.m3d"))
        self.assertEqual(doc["GeometryType"], 1)  # SAT volume
        self.assertEqual(len(doc["Previews"]), 1)

        source = self.path("c.m4d")
        write_cfb(source, composite())
        self.run_vantrel("import", source, "-o", self.path("copy.m4d"), check=0)
        self.assertEqual(self.info(self.path("copy.m4d")), self.info(source))

    def test_existing_output_is_kept_without_force(self):
        source = os.path.join(EXAMPLES, "table.3ds")
        out = self.write("out.m3d", b"someone's file")
        os.symlink("nowhere.m3d", self.path("dangling.m3d"))
        for target in (out, self.path("OUT.m3d"), self.path("dangling.m3d")):
            result = self.run_vantrel("import", source, "-o", target, check=1)
            self.assertIn(b"--force", result.stderr)
        self.assertEqual(self.read(out), b"someone's file")
        self.assertEqual(sorted(os.listdir(self.tmp)), ["dangling.m3d", "out.m3d", "registry"])

    def test_force_replaces_keeping_mode_and_following_links(self):
        source = os.path.join(EXAMPLES, "table.3ds")
        out = self.write("out.m3d", b"old")
        os.chmod(out, 0o640)
        os.makedirs(self.path("real"))
        linked = self.write("real/target.m4d", b"old")
        os.chmod(linked, 0o604)
        os.symlink(os.path.join("real", "target.m4d"), self.path("link.m4d"))

        self.run_vantrel("import", source, "-o", out, "--force", check=0)
        self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o640)
        self.assertEqual(self.info(out)["GeometryType"], 2)

        self.run_vantrel("import", source, "-o", self.path("link.m4d"), "--force", check=0)
        self.assertTrue(os.path.islink(self.path("link.m4d")))
        self.assertEqual(stat.S_IMODE(os.stat(linked).st_mode), 0o604)
        self.assertEqual(len(self.info(linked)["DataItemDescrs"]), 2)
        # Nothing is left beside the replaced files.
        self.assertEqual(sorted(os.listdir(self.tmp)), ["link.m4d", "out.m3d", "real", "registry"])
        self.assertEqual(os.listdir(self.path("real")), ["target.m4d"])

    def test_failures_write_nothing(self):
        out = self.path("out.m3d")
        cases = [
            ("plan.dxf", b"0\nSECTION\n", "0x80004001 (E_NOTIMPL)"),
            ("plan.DWG", b"AC1015", "0x80004001 (E_NOTIMPL)"),
            ("model.obj", b"v 0 0 0\n", "0x8007065E (ERROR_UNSUPPORTED_TYPE)"),
            ("missing.3ds", None, "0x80070002 (ERROR_FILE_NOT_FOUND)"),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                source = self.write(name, data) if data is not None else self.path(name)
                result = self.run_vantrel("import", source, "-o", out, check=1)
                self.assertIn(expected.encode(), result.stderr)
                self.assertFalse(os.path.lexists(out))
                self.assertEqual([n for n in os.listdir(self.tmp) if "out" in n], [])
        # A save that cannot be made fails the command.
        result = self.run_vantrel("import", os.path.join(EXAMPLES, "table.3ds"), "-o",
                                  self.path("no/such/folder/out.m3d"), check=1)
        self.assertIn(b"cannot save", result.stderr)
        self.assertFalse(os.path.exists(self.path("no")))

    def test_usage(self):
        source = os.path.join(EXAMPLES, "table.3ds")
        for args in ([source], [source, "-o"], ["-o", self.path("x.m3d")], [source, "-o", self.path("x.3ds")],
                     [source, "-o", self.path("x")], [source, source, "-o", self.path("x.m3d")],
                     [source, "-o", self.path("x.m3d"), "--bogus"]):
            with self.subTest(args=args):
                self.run_vantrel("import", *args, check=2)
        self.assertEqual(os.listdir(self.tmp), ["registry"])

    def test_assimp_models_read_as_lib3ds_reads_them(self):
        models = sorted(glob.glob(os.path.join(ASSIMP_MODELS, "*.3[dD][sS]")))
        if not models or not shutil.which("3dsdump"):
            self.skipTest("assimp-testmodels or lib3ds-dev (3dsdump) not installed")
        for model in models:
            with self.subTest(os.path.basename(model)):
                dump = subprocess.run(["3dsdump", "-t", model], stdout=subprocess.PIPE, check=True).stdout.decode()
                meshes = [(int(v), int(f)) for v, f in re.findall(r"^  \S.* vertices=(\d+) faces=(\d+)$", dump, re.M)]
                result = self.run_vantrel("import", model, "-o", self.path("m.m3d"), "--force", check=0)
                figures = report_numbers(result.stdout)
                self.assertEqual(figures["meshes read"], len(meshes))
                self.assertEqual(figures["vertices read"], sum(v for v, _ in meshes))
                self.assertEqual(figures["faces read"], sum(f for _, f in meshes))
                composite_doc = self.run_vantrel("import", model, "-o", self.path("m.m4d"), "--force", check=0)
                self.assertEqual(len(self.info(self.path("m.m4d"))["DataItemDescrs"]), len(meshes),
                                 composite_doc.stdout)


if __name__ == "__main__":
    main()
