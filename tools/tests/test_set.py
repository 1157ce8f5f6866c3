"""vantrel set: attributes changed in place, without silent losses."""

import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(__file__))
from clitest import CliTestCase, main  # noqa: E402
from test_info import Storage, bmp, composite, leo_data, write_cfb  # noqa: E402


class SetTest(CliTestCase):
    def info(self, path):
        return json.loads(self.run_vantrel("info", path, "--json", check=0).stdout)

    def test_sets_attributes_and_keeps_the_rest(self):
        path = self.path("c.m4d")
        write_cfb(path, composite())
        before = self.info(path)
        self.run_vantrel("set", path, "Maker=Someone else", "New=a=b", "Empty=", "\u00c9t\u00e9=\u00e9", check=0)
        after = self.info(path)
        self.assertEqual(after["Attributes"]["Maker"], "Someone else")
        self.assertEqual(after["Attributes"]["New"], "a=b")
        self.assertEqual(after["Attributes"]["Empty"], "")
        self.assertEqual(after["Attributes"]["\u00c9t\u00e9"], "\u00e9")
        # The path of the first load is now stored.
        self.assertEqual(after["Attributes"]["OriginalFilename"], path)
        for key in ("Size", "TextureDescrs", "DataItemDescrs", "LEODescrs", "Previews", "transformation"):
            self.assertEqual(after[key], before[key], key)
        self.assertEqual([n for n in os.listdir(self.tmp) if n.startswith("c.m4d")], ["c.m4d"])

        # Further saves change nothing of the document.
        self.run_vantrel("set", path, "Maker=Someone else", check=0)
        self.assertEqual(self.info(path), after)

    def test_refuses_to_lose_what_it_cannot_read(self):
        root = composite()
        root.children["LightEmittingObjData"] = leo_data((1, 2, 3), [{"name": "A"}])[:-3]
        path = self.path("damaged.m4d")
        write_cfb(path, root)
        original = self.read(path)
        result = self.run_vantrel("set", path, "A=1", check=1)
        self.assertIn(b"LightEmittingObjData could not be read", result.stderr)
        self.assertEqual(self.read(path), original)

        result = self.run_vantrel("set", path, "A=1", "--force", check=0)
        self.assertIn(b"warning", result.stderr)
        doc = self.info(path)
        self.assertEqual(doc["Attributes"]["A"], "1")
        self.assertIsNone(doc["Size"])

    def test_refuses_to_lose_elements_it_does_not_keep(self):
        root = composite()
        root.children["Notes"] = b"kept by another program"
        root.children["DataItems"].children["DataItem1"].children["Extra"] = Storage({"x": b"1"})
        path = self.path("extra.m4d")
        write_cfb(path, root)
        original = self.read(path)
        result = self.run_vantrel("set", path, "A=1", check=1)
        self.assertIn(b"Notes is not part of a document", result.stderr)
        self.assertIn(b"DataItems/DataItem1/Extra is not part of a document", result.stderr)
        self.assertEqual(self.read(path), original)
        self.run_vantrel("set", path, "A=1", "--force", check=0)
        self.assertEqual(self.info(path)["Attributes"]["A"], "1")

    def test_version_takes_a_hexadecimal_number(self):
        path = self.path("c.m4d")
        write_cfb(path, composite())
        original = self.read(path)
        for bad in ("zzz", "", "0x10000", "123456789", "1 "):
            result = self.run_vantrel("set", path, "Version=" + bad, check=2)
            self.assertIn(b"hexadecimal", result.stderr, bad)
            self.assertEqual(self.read(path), original, bad)
        self.run_vantrel("set", path, "Version=10000", check=0)
        self.assertEqual(self.info(path)["Version"], 0x10000)
        # Another attribute may hold any text.
        self.run_vantrel("set", path, "VersionNote=zzz", check=0)
        self.assertEqual(self.info(path)["Attributes"]["VersionNote"], "zzz")

    def test_double_dash_ends_the_options(self):
        path = self.path("c.m4d")
        write_cfb(path, composite())
        self.run_vantrel("set", path, "-B=2", check=2)
        self.run_vantrel("set", "--force", "--", path, "-B=2", "--force=3", check=0)
        attributes = self.info(path)["Attributes"]
        self.assertEqual((attributes["-B"], attributes["--force"]), ("2", "3"))

    def test_refuses_to_lose_what_the_load_keeps_but_cannot_save(self):
        """Losses a load does not see as damage: each is refused without --force."""
        empty_bitmap = composite()
        texture = empty_bitmap.children["TextureMan"].children["Texture0"]
        texture.children["Bitmap"] = b""
        unknown_marker = composite()
        texture = unknown_marker.children["TextureMan"].children["Texture0"]
        texture.children["Params"] = struct.pack("<hh", 2, 3) + texture.children["Params"][4:]
        same_size = composite()
        same_size.children["Previews"] = Storage({"32": bmp(32, 8), "x32": bmp(16, 32, (0, 255, 0))})
        texture_same_size = composite()
        texture = texture_same_size.children["TextureMan"].children["Texture0"]
        texture.children["Bitmap"] = bmp(4, 4)
        texture.children["Previews"] = Storage({"8": bmp(8, 2), "y": bmp(2, 8)})
        cases = [
            ("empty Bitmap", empty_bitmap, b"TextureMan/Texture0/Bitmap"),
            ("unknown Params marker", unknown_marker, b"TextureMan/Texture0/Params"),
            ("previews of one size", same_size, b"Previews/"),
            ("texture previews of one size", texture_same_size, b"TextureMan/Texture0/Previews/"),
        ]
        for what, root, element in cases:
            with self.subTest(what):
                path = self.path("loss.m4d")
                write_cfb(path, root)
                original = self.read(path)
                result = self.run_vantrel("set", path, "A=1", check=1)
                self.assertIn(element, result.stderr)
                self.assertIn(b"would be lost", result.stderr)
                self.assertEqual(self.read(path), original)
                self.run_vantrel("set", path, "A=1", "--force", check=0)
                self.assertEqual(self.info(path)["Attributes"]["A"], "1")

    def test_usage(self):
        path = self.path("c.m4d")
        write_cfb(path, composite())
        self.run_vantrel("set", path, check=2)
        self.run_vantrel("set", path, "novalue", check=2)
        self.run_vantrel("set", path, "=x", check=2)
        self.run_vantrel("set", check=2)
        self.run_vantrel("set", self.path("missing.m4d"), "A=1", check=1)


if __name__ == "__main__":
    main()
