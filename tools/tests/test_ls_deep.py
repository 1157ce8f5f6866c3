"""vantrel ls of storages nested 20,000 deep, run with a 1 MiB stack: every
level is listed, down to the stream in the deepest. The listing (400 MB of
paths) is checked as it streams out, never held whole."""

import os
import resource
import struct
import subprocess
import tempfile

from clitest import CliTestCase, VANTREL, main
from test_storage import END, FATSECT, FREE, NOSTREAM, NULL_CLASS, entry

DEPTH = 20000
STACK = 1024 * 1024


def deep_file(depth):
    """Storages named "d" nested depth deep below the root, each the only
    child of the one above, and an empty stream "end" in the deepest
    (4096-byte sectors: one FAT sector, then the directory)."""
    s = 4096
    entries = [entry("Root Entry", 5, child=1, start=END)]
    entries += [entry("d", 1, child=i + 1) for i in range(1, depth + 1)]
    entries.append(entry("end", 2, start=END))
    directory = b"".join(entries)
    dir_sectors = (len(directory) + s - 1) // s
    assert dir_sectors + 1 <= s // 4
    header = (bytes.fromhex("D0CF11E0A1B11AE1") + bytes(16) + struct.pack("<HHHHH", 0x3E, 4, 0xFFFE, 12, 6)
              + bytes(6) + struct.pack("<IIIIIIIII", dir_sectors, 1, 1, 0, 4096, END, 0, END, 0)
              + struct.pack("<I", 0) + struct.pack("<I", FREE) * 108)
    fat = [FATSECT] + [2 + i for i in range(dir_sectors - 1)] + [END]
    fat = struct.pack("<%dI" % len(fat), *fat).ljust(s, b"\xff")
    return header.ljust(s, b"\0") + fat + directory.ljust(dir_sectors * s, b"\0")


class DeepListing(CliTestCase):
    def test_twenty_thousand_levels_list_with_a_one_megabyte_stack(self):
        path = self.write("deep.m3d", deep_file(DEPTH))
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
