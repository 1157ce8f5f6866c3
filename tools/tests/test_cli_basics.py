"""The command's own contract: help, version, usage errors."""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from clitest import VANTREL, CliTestCase, main  # noqa: E402
from test_info import Storage, attributes, composite, write_cfb  # noqa: E402


def sanitized():
    """Whether the command is built with a sanitizer, which reserves far more
    address space than any limit below allows."""
    with open(VANTREL, "rb") as f:
        program = f.read()
    return b"__asan_init" in program or b"__tsan_init" in program


class CliBasics(CliTestCase):
    def test_help_and_version_succeed(self):
        self.assertIn(b"usage: vantrel", self.run_vantrel("--help", check=0).stdout)
        self.assertRegex(self.run_vantrel("--version", check=0).stdout.decode(), r"^vantrel \d+\.\d+\.\d+\n$")

    def test_usage_errors_exit_2_with_usage_on_stderr(self):
        for args in [(), ("no-such-command",), ("help", "no-such-command")]:
            with self.subTest(args=args):
                result = self.run_vantrel(*args, check=2)
                self.assertEqual(result.stdout, b"")
                self.assertIn(b"usage: vantrel", result.stderr)


    def run_in_tmp(self, *args):
        """Runs the command in the scratch folder, for names relative to it."""
        return subprocess.run([VANTREL, *args], cwd=self.tmp, env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=300)

    def test_double_dash_ends_the_options_of_every_command(self):
        write_cfb(self.path("-doc.m4d"), composite())
        self.write("-part.xml", b'<Model3D><Attributes Version="00020000" Maker="X"/></Model3D>')
        cases = [
            (("info", "--json", "--", "-doc.m4d"), b'"Maker"'),
            (("ls", "--", "-doc.m4d"), b"Attributes"),
            (("cat", "--", "-doc.m4d", "Attributes"), b"M\0a\0k\0e\0r"),
            (("xml", "export", "--", "-doc.m4d"), b"<Model3D"),
            (("xml", "import", "-o", "out.m3d", "--", "-part.xml"), None),
            (("import", "-o", "copy.m4d", "--", "-doc.m4d"), None),
            (("set", "--", "-doc.m4d", "A=1"), None),
            (("texture", "remove", "--", "-doc.m4d", "0"), None),
            (("typelib", "--"), b"library "),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                result = self.run_in_tmp(*args)
                self.assertEqual(result.returncode, 0, result.stderr)
                if expected:
                    self.assertIn(expected, result.stdout)
        self.assertTrue(os.path.exists(self.path("out.m3d")))
        # Without "--" the names are unknown options; after it "--help" is a name.
        self.assertEqual(self.run_in_tmp("info", "-doc.m4d").returncode, 2)
        self.assertEqual(self.run_in_tmp("ls", "-doc.m4d", "--help").stdout[:6], b"usage:")
        result = self.run_in_tmp("info", "--", "--help")
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"--help", result.stderr)

    def test_a_file_that_is_no_compound_file_is_named_so(self):
        text = self.write("notes.m3d", b"just some text\n")
        empty = self.write("empty.m4d", b"")
        for path in (text, empty):
            for args in (("info", path), ("ls", path), ("set", path, "A=1"), ("xml", "export", path),
                         ("texture", "add", path, path)):
                with self.subTest(args=args):
                    result = self.run_vantrel(*args, check=1)
                    self.assertIn(b"not a compound file: 0x80030050", result.stderr)

    def test_xml_import_of_a_folder_says_it_is_a_folder(self):
        folder = self.path("models")
        os.makedirs(folder)
        result = self.run_vantrel("xml", "import", folder, "-o", self.path("x.m3d"), check=1)
        self.assertIn(b"is a folder", result.stderr)
        self.assertFalse(os.path.exists(self.path("x.m3d")))
    def test_memory_that_runs_out_ends_with_a_message_and_status_1(self):
        if sanitized():
            self.skipTest("address-space limits do not apply to a sanitizer build")
        import resource
        path = self.path("big.m3d")
        write_cfb(path, Storage({"Attributes": attributes({"Version": "00020000", "Big": "x" * (2 << 20)})}))

        def limited(mib):
            def limit():
                resource.setrlimit(resource.RLIMIT_AS, (mib << 20, mib << 20))
            return limit

        def run(mib, *args):
            return subprocess.run([VANTREL, *args], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=300, preexec_fn=limited(mib))

        # From the smallest address space the program starts in (its
        # libraries loaded and set up) to enough for the command: whichever
        # allocation fails, in the library or in the command, the command
        # ends cleanly.
        start = next(mib for mib in range(4, 256) if run(mib, "--version").returncode == 0)
        messages = set()
        for mib in range(start, start + 40):
            with self.subTest(mib=mib):
                result = run(mib, "info", "--json", path)
                self.assertIn(result.returncode, (0, 1), result.stderr)
                self.assertNotIn(b"terminate", result.stderr)
                if result.returncode == 1:
                    self.assertTrue(result.stderr.startswith(b"vantrel: "), result.stderr)
                    messages.add(result.stderr.splitlines()[-1])
        self.assertIn(b"vantrel: out of memory", messages)


if __name__ == "__main__":
    main()
