"""Shared support for the command-line tests: running the built command in a
scratch folder with its own registry."""

import os
import shutil
import subprocess
import tempfile
import unittest

VANTREL = os.environ.get("VANTREL", "vantrel")
SOURCE_DIR = os.environ.get("VANTREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("VANTREL_BINARY_DIR", os.path.join(SOURCE_DIR, "build"))


class CliTestCase(unittest.TestCase):
    """Each test gets self.tmp (a fresh folder) and a private registry."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vantrel-cli-")
        self.env = dict(os.environ)
        self.env["VANTREL_REGISTRY"] = os.path.join(self.tmp, "registry")
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.tmp, "config")
        os.makedirs(self.env["VANTREL_REGISTRY"])

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def write(self, name, data):
        """Writes bytes to a file of the scratch folder (folders made as
        needed); answers its path."""
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def run_vantrel(self, *args, input=None, check=None):
        """Runs the command; answers the CompletedProcess (bytes stdout/stderr).
        check=N asserts the exit status is N."""
        result = subprocess.run([VANTREL, *args], input=input, env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        if check is not None:
            self.assertEqual(result.returncode, check,
                             f"vantrel {' '.join(args)}: exit {result.returncode}\n"
                             f"stdout: {result.stdout[:2000]!r}\nstderr: {result.stderr[:2000]!r}")
        return result


def main():
    unittest.main(verbosity=2)
