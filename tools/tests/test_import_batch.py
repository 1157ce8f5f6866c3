"""vantrel import -d: many sources at once, checked before anything is written."""

import glob
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clitest import CliTestCase, main  # noqa: E402

MODELS = "/usr/share/assimp/models/3DS"
SCENES = sorted(glob.glob(os.path.join(MODELS, "*.3ds")) + glob.glob(os.path.join(MODELS, "*.3DS")))


@unittest.skipUnless(len(SCENES) >= 3, f"the assimp test models are not installed ({MODELS})")
class BatchImportTest(CliTestCase):
    def setUp(self):
        super().setUp()
        self.out = self.path("out")
        os.makedirs(self.out)

    def outputs(self):
        return sorted(os.listdir(self.out))

    def base(self, path, extension):
        return os.path.splitext(os.path.basename(path))[0] + extension

    def test_every_source_is_written_in_parallel_with_a_summary(self):
        for kind, extension in (("m3d", ".m3d"), ("m4d", ".m4d")):
            with self.subTest(kind=kind):
                result = self.run_vantrel("import", *SCENES, "-d", self.out, "--kind", kind, "--jobs", "3",
                                          check=0)
                self.assertEqual(result.stdout.decode(),
                                 f"imported {len(SCENES)} of {len(SCENES)} files into {self.out}\n")
                # Not a terminal: no progress line.
                self.assertNotIn(b"\r", result.stderr)
                wanted = sorted(self.base(s, extension) for s in SCENES)
                self.assertEqual([n for n in self.outputs() if n.endswith(extension)], wanted)
                for name in wanted:
                    doc = json.loads(self.run_vantrel("info", os.path.join(self.out, name), "--json",
                                                      check=0).stdout)
                    if kind == "m4d":
                        self.assertGreater(len(doc["DataItemDescrs"]), 0, name)
                    else:
                        self.assertGreater(doc["geometryBytes"], 0, name)

    def test_each_result_matches_a_single_import(self):
        scene = SCENES[0]
        self.run_vantrel("import", scene, "-d", self.out, check=0)
        single = self.path("single.m3d")
        self.run_vantrel("import", scene, "-o", single, check=0)
        batch = os.path.join(self.out, self.base(scene, ".m3d"))
        info = [json.loads(self.run_vantrel("info", p, "--json", check=0).stdout) for p in (batch, single)]
        for doc in info:
            del doc["Attributes"]["OriginalFilename"]
        self.assertEqual(info[0], info[1])

    def test_conflicts_are_refused_before_anything_is_written(self):
        twin = self.write("elsewhere/" + os.path.basename(SCENES[0]), self.read(SCENES[0]))
        result = self.run_vantrel("import", SCENES[0], SCENES[1], twin, "-d", self.out, check=1)
        self.assertIn(b"would both be imported into", result.stderr)
        self.assertEqual(self.outputs(), [])

        existing = os.path.join(self.out, self.base(SCENES[1], ".m3d"))
        with open(existing, "wb") as f:
            f.write(b"keep me")
        result = self.run_vantrel("import", SCENES[0], SCENES[1], "-d", self.out, check=1)
        self.assertIn(os.fsencode(existing) + b" exists", result.stderr)
        self.assertEqual(self.outputs(), [os.path.basename(existing)])
        self.assertEqual(self.read(existing), b"keep me")

        self.run_vantrel("import", SCENES[0], SCENES[1], "-d", self.out, "--force", check=0)
        self.assertNotEqual(self.read(existing), b"keep me")
        self.assertEqual(len(self.outputs()), 2)

    def test_failures_are_named_and_the_others_still_written(self):
        broken = self.write("broken.3ds", b"\x4d\x4d\x06\x00")
        missing = self.path("missing.3ds")
        result = self.run_vantrel("import", broken, SCENES[0], missing, SCENES[1], "-d", self.out, "--jobs", "2",
                                  check=1)
        self.assertEqual(result.stdout.decode(), f"imported 2 of 4 files into {self.out}\n")
        for failed in (broken, missing):
            self.assertIn(f"vantrel: failed: {failed}\n".encode(), result.stderr)
        self.assertEqual(self.outputs(), sorted(self.base(s, ".m3d") for s in SCENES[:2]))

    def test_usage_errors(self):
        for args in (["-d", self.out], [SCENES[0], "-d", self.out, "-o", self.path("x.m3d")],
                     [SCENES[0], "-d", self.out, "--kind", "uld"], [SCENES[0], "-d", self.out, "--jobs", "0"],
                     [SCENES[0], "-d", self.out, "--jobs", "x"], [SCENES[0], "-o", self.path("x.m3d"), "--jobs", "2"],
                     [SCENES[0], SCENES[1], "-o", self.path("x.m3d")], [SCENES[0], "-d"]):
            with self.subTest(args=args):
                self.run_vantrel("import", *args, check=2)
        self.assertEqual(self.outputs(), [])

    def test_an_output_folder_that_is_missing(self):
        result = self.run_vantrel("import", SCENES[0], "-d", self.path("nowhere"), check=1)
        self.assertIn(b"is not a folder", result.stderr)


if __name__ == "__main__":
    main()
