"""vantrel texture and vantrel preview: pictures in and out of a document."""

import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clitest import VANTREL, CliTestCase, main  # noqa: E402
from test_info import composite, write_cfb  # noqa: E402

HAVE_MAGICK = shutil.which("convert") is not None


@unittest.skipUnless(HAVE_MAGICK, "ImageMagick is not installed")
class PictureCommandTest(CliTestCase):
    def setUp(self):
        super().setUp()
        self.doc = self.path("c.m4d")
        write_cfb(self.doc, composite())

    def picture(self, name, size="40x20"):
        path = self.path(name)
        subprocess.run(["convert", "-size", size, "gradient:red-blue", path], check=True)
        return path

    def info(self):
        return json.loads(self.run_vantrel("info", self.doc, "--json", check=0).stdout)

    def identify(self, path):
        return subprocess.run(["identify", "-format", "%m %w %h", path], check=True,
                              stdout=subprocess.PIPE).stdout.decode()

    def test_texture_add_export_remove(self):
        before = self.info()["TextureDescrs"]
        out = self.run_vantrel("texture", "add", self.doc, self.picture("Oak.Light.tga"), check=0)
        self.assertEqual(out.stdout.decode(), f"texture {len(before)}: Oak.Light\n")
        textures = self.info()["TextureDescrs"]
        self.assertEqual(len(textures), len(before) + 1)
        added = textures[-1]
        self.assertEqual(added["Name"], "Oak.Light")
        self.assertEqual(added["previews"], [{"Size": 64, "format": "bmp"}])
        self.assertEqual(added["format"], "bmp")  # Targa files are stored as BMP
        self.assertNotEqual(added["TextureID"], "{00000000-0000-0000-0000-000000000000}")

        index = str(len(textures) - 1)
        for extension, magick in ((".tif", "TIFF"), (".jpg", "JPEG"), (".bmp", "BMP3"), (".tga", "TGA")):
            exported = self.path("out" + extension)
            self.run_vantrel("texture", "export", self.doc, index, exported, check=0)
            self.assertEqual(self.identify(exported), f"{magick} 40 20")

        self.run_vantrel("texture", "remove", self.doc, index, check=0)
        self.assertEqual(self.info()["TextureDescrs"], before)
        self.assertEqual(sorted(os.listdir(self.tmp)),
                         sorted(["c.m4d", "Oak.Light.tga", "out.tif", "out.jpg", "out.bmp", "out.tga",
                                 "registry"]))

    def test_data_item_textures(self):
        self.run_vantrel("texture", "add", self.doc, self.picture("Birch.jpg"), "--item", "1", check=0)
        doc = self.info()
        self.assertEqual([t["Name"] for t in doc["DataItemDescrs"][1]["TextureDescrs"]], ["Birch"])
        self.assertEqual(doc["DataItemDescrs"][1]["TextureDescrs"][0]["format"], "jpeg")
        self.run_vantrel("texture", "export", self.doc, "0", self.path("b.tif"), "--item", "1", check=0)
        self.assertEqual(self.identify(self.path("b.tif")), "TIFF 40 20")
        result = self.run_vantrel("texture", "add", self.doc, self.picture("x.jpg"), "--item", "5", check=1)
        self.assertIn(b"no data item 5", result.stderr)

    def test_data_item_textures_of_a_composite_not_named_m4d(self):
        for name in ("composite.m3d", "composite.bin"):
            with self.subTest(name=name):
                path = self.path(name)
                write_cfb(path, composite())
                self.run_vantrel("texture", "add", path, self.picture("Ash.bmp"), "--item", "0", check=0)
                doc = json.loads(self.run_vantrel("info", path, "--json", check=0).stdout)
                self.assertEqual([t["Name"] for t in doc["DataItemDescrs"][0]["TextureDescrs"]], ["Ash"])
                self.assertEqual(len(doc["DataItemDescrs"]), len(self.info()["DataItemDescrs"]))
                self.assertEqual([t["Name"] for t in doc["TextureDescrs"]], ["Oak"])
                exported = self.path(name + ".tga")
                self.run_vantrel("texture", "export", path, "0", exported, "--item", "0", check=0)
                self.assertEqual(self.identify(exported), "TGA 40 20")
                self.run_vantrel("texture", "remove", path, "0", "--item", "0", check=0)
                doc = json.loads(self.run_vantrel("info", path, "--json", check=0).stdout)
                self.assertEqual(doc["DataItemDescrs"][0]["TextureDescrs"], [])
                # Still a compound file, not handed to the ULD exchange.
                self.assertEqual(self.read(path)[:8], bytes.fromhex("D0CF11E0A1B11AE1"))

    def test_preview_add_export_remove(self):
        out = self.run_vantrel("preview", "add", self.doc, self.picture("p.gif", "30x90"), check=0)
        self.assertEqual(out.stdout.decode(), "preview 0: 90 pixels\n")
        previews = self.info()["Previews"]
        self.assertEqual(previews, [{"Size": 90, "format": "gif"}])
        # A stored GIF has no reader for export.
        result = self.run_vantrel("preview", "export", self.doc, "0", self.path("p.bmp"), check=1)
        self.assertIn(b"0x80004005 (E_FAIL)", result.stderr)
        self.assertFalse(os.path.exists(self.path("p.bmp")))

        self.run_vantrel("preview", "add", self.doc, self.picture("q.bmp", "64x16"), check=0)
        # Preview streams are named by size and come back in the file's order.
        self.assertEqual(self.info()["Previews"], [{"Size": 64, "format": "bmp"}, {"Size": 90, "format": "gif"}])
        self.run_vantrel("preview", "export", self.doc, "0", self.path("q.tga"), check=0)
        self.assertEqual(self.identify(self.path("q.tga")), "TGA 64 16")
        self.run_vantrel("preview", "remove", self.doc, "1", check=0)
        self.assertEqual(self.info()["Previews"], [{"Size": 64, "format": "bmp"}])

    def test_failures_leave_the_file_unchanged(self):
        with open(self.doc, "rb") as f:
            original = f.read()
        result = self.run_vantrel("texture", "add", self.doc, self.picture("a.png"), check=1)
        self.assertIn(b"0x8007065E (ERROR_UNSUPPORTED_TYPE)", result.stderr)
        result = self.run_vantrel("texture", "export", self.doc, "0", self.path("a.png"), check=1)
        self.assertIn(b"0x8007065E (ERROR_UNSUPPORTED_TYPE)", result.stderr)
        result = self.run_vantrel("preview", "add", self.doc, self.path("missing.bmp"), check=1)
        result = self.run_vantrel("texture", "remove", self.doc, "7", check=1)
        self.assertIn(b"no texture 7", result.stderr)
        with open(self.doc, "rb") as f:
            self.assertEqual(f.read(), original)

    def test_a_picture_that_may_not_be_read_is_access_denied(self):
        prefix = []
        if os.geteuid() == 0:
            # root reads any file: run as nobody, who may read the document only.
            if not shutil.which("setpriv"):
                self.skipTest("setpriv is not installed")
            prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            os.chmod(self.tmp, 0o755)
            os.chmod(self.doc, 0o666)
        with open(self.doc, "rb") as f:
            original = f.read()
        for name in ("locked.bmp", "locked.jpg", "locked.gif"):
            path = self.picture(name)
            os.chmod(path, 0)
            for kind in ("texture", "preview"):
                with self.subTest(picture=name, kind=kind):
                    result = subprocess.run([*prefix, VANTREL, kind, "add", self.doc, path], env=self.env,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(b"0x80070005", result.stderr)
        with open(self.doc, "rb") as f:
            self.assertEqual(f.read(), original)

    def test_usage_errors(self):
        for args in (["texture"], ["texture", "frob", self.doc], ["texture", "add", self.doc],
                     ["texture", "export", self.doc, "x", "out.bmp"], ["preview", "add", self.doc, "a", "--item", "0"],
                     ["texture", "export", self.doc, "0", "o.bmp", "--force"]):
            result = self.run_vantrel(*args, check=2)
            self.assertIn(b"usage: vantrel", result.stderr)


if __name__ == "__main__":
    main()
