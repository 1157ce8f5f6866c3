"""vantrel ls of storages nested 20,000 deep, run with a 1 MiB stack: every
level is listed, down to the stream in the deepest. The listing (400 MB of
paths) is checked as it streams out, never held whole."""

import os
import resource
import subprocess
import tempfile

from clitest import CliTestCase, VANTREL, main
from test_storage import NULL_CLASS, nested_file

DEPTH = 20000
STACK = 1024 * 1024


class DeepListing(CliTestCase):
    def test_twenty_thousand_levels_list_with_a_one_megabyte_stack(self):
        path = self.write("deep.m3d", nested_file(DEPTH, "end"))
        suffix = f"\tstorage\t-\t{NULL_CLASS}\n".encode()
        last = b"/d" * DEPTH + b"/end\tstream\t0\t-\n"
        limit = lambda: resource.setrlimit(resource.RLIMIT_STACK, (STACK, STACK))
        with tempfile.TemporaryFile() as errors:
            process = subprocess.Popen([VANTREL, "ls", path], stdout=subprocess.PIPE, stderr=errors,
                                       env=self.env, preexec_fn=limit)
            lines, size, tail = 0, 0, b""
            while chunk := os.read(process.stdout.fileno(), 1 << 20):
                lines += chunk.count(b"\n")
                size += len(chunk)
                tail = (tail + chunk)[-(len(last) + 1):]
            returncode = process.wait(timeout=300)
            errors.seek(0)
            self.assertEqual(returncode, 0, errors.read())
        self.assertEqual(lines, DEPTH + 2)
        # The root line, level n as n times "/d" and the storage fields, and
        # last the stream in the deepest storage.
        storages = sum(2 * n + len(suffix) for n in range(1, DEPTH + 1))
        self.assertEqual(size, len(b"/" + suffix) + storages + len(last))
        self.assertTrue(tail.endswith(b"\n" + last), tail[-200:])


if __name__ == "__main__":
    main()
