"""vantrel new: empty documents by extension, existing files kept unless forced."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from clitest import CliTestCase, main  # noqa: E402

CFB_SIGNATURE = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"


class NewTest(CliTestCase):
    def info(self, path):
        return json.loads(self.run_vantrel("info", path, "--json", check=0).stdout)

    def test_creates_an_empty_document_of_the_extensions_kind(self):
        # The private registry is empty: the command needs no registration.
        for name, members in (("a.m3d", "LEODescrs"), ("b.M4D", "DataItemDescrs"), ("c.M3d", "TextureDescrs")):
            with self.subTest(name=name):
                path = self.path(name)
                self.run_vantrel("new", path, check=0)
                self.assertEqual(self.read(path)[:8], CFB_SIGNATURE)
                doc = self.info(path)
                self.assertEqual(doc[members], [])
                self.assertEqual(doc["Previews"], [])

    def test_usage_errors_write_nothing(self):
        for args in (["x.txt"], ["noextension"], ["m3d"], ["dir.m3d/file"], [], ["a.m3d", "b.m3d"],
                     ["--bogus", "a.m3d"]):
            with self.subTest(args=args):
                result = self.run_vantrel("new", *[self.path(a) if not a.startswith("-") else a for a in args],
                                          check=2)
                self.assertIn(b"usage", result.stderr.lower())
        self.assertEqual(os.listdir(self.tmp), ["registry"])

    def test_an_existing_file_is_replaced_only_when_forced(self):
        path = self.write("kept.m4d", b"not a document")
        os.chmod(path, 0o640)
        result = self.run_vantrel("new", path, check=1)
        self.assertIn(b"already exists", result.stderr)
        self.assertEqual(self.read(path), b"not a document")

        self.run_vantrel("new", "--force", path, check=0)
        self.assertEqual(self.read(path)[:8], CFB_SIGNATURE)
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o640)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["kept.m4d", "registry"])

    def test_a_symbolic_link_is_followed(self):
        target = self.write("target.m3d", b"old")
        link = self.path("link.m3d")
        os.symlink(target, link)
        self.run_vantrel("new", link, check=1)
        self.run_vantrel("new", link, "--force", check=0)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(self.read(target)[:8], CFB_SIGNATURE)

    def test_a_file_name_starting_with_a_dash_after_the_end_of_options(self):
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(self.tmp)
        self.run_vantrel("new", "--", "-dash.m3d", check=0)
        self.assertEqual(self.read(self.path("-dash.m3d"))[:8], CFB_SIGNATURE)


if __name__ == "__main__":
    main()
