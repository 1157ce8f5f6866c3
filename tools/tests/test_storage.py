"""vantrel ls and vantrel cat on compound files written by other software:
libgsf's `gsf createole` and a version 4 file (4096-byte sectors) laid out
here byte by byte; olefile, where installed, confirms what they hold."""

import os
import resource
import shutil
import struct
import unittest

from clitest import VANTREL, CliTestCase, main

try:
    import olefile
except ImportError:
    olefile = None

FREE, END, FATSECT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD
NOSTREAM = 0xFFFFFFFF
ROOT_CLASS = "{2C7F1A30-5E4B-11D4-A254-0060086E6D73}"
SUB_CLASS = "{0000030B-0000-0000-C000-000000000046}"
NULL_CLASS = "{00000000-0000-0000-0000-000000000000}"


def clsid_bytes(text):
    h = text.strip("{}").replace("-", "")
    raw = bytes.fromhex(h)
    return struct.pack("<IHH", int(h[0:8], 16), int(h[8:12], 16), int(h[12:16], 16)) + raw[8:]


def entry(name, kind, color=1, left=NOSTREAM, right=NOSTREAM, child=NOSTREAM, clsid=NULL_CLASS, start=0, size=0):
    encoded = name.encode("utf-16-le") + b"\0\0"
    return (encoded.ljust(64, b"\0") + struct.pack("<HBBIII", len(encoded), kind, color, left, right, child)
            + clsid_bytes(clsid) + struct.pack("<IQQIQ", 0, 0, 0, start, size))


def pattern(size, seed):
    return bytes((i * 31 + seed * 7 + (i >> 8)) & 0xFF for i in range(size))


ATTRIBUTES = pattern(100, 1)
BIG = pattern(5000, 2)
INFO = pattern(70, 3)


def version4_file():
    """Header, then sectors 0 FAT, 1 directory, 2 mini FAT, 3 mini stream,
    4-5 the stream "Big"; "Attributes" and "\\x05Info" live in the mini stream."""
    s = 4096
    header = (bytes.fromhex("D0CF11E0A1B11AE1") + bytes(16) + struct.pack("<HHHHH", 0x3E, 4, 0xFFFE, 12, 6)
              + bytes(6) + struct.pack("<IIIIIIIII", 1, 1, 1, 0, 4096, 2, 1, END, 0)
              + struct.pack("<I", 0) + struct.pack("<I", FREE) * 108)
    assert len(header) == 512
    fat = struct.pack("<6I", FATSECT, END, END, END, 5, END).ljust(s, b"\xff")
    # Root's children: "Sub" at the top, "Big" to its left, "Attributes" to its right.
    directory = (entry("Root Entry", 5, child=3, clsid=ROOT_CLASS, start=3, size=256)
                 + entry("Attributes", 2, color=0, start=0, size=len(ATTRIBUTES))
                 + entry("Big", 2, color=0, start=4, size=len(BIG))
                 + entry("Sub", 1, left=2, right=1, child=4, clsid=SUB_CLASS)
                 + entry("\x05Info", 2, start=2, size=len(INFO)))
    directory = directory + b"".join(entry("", 0) for _ in range(32 - 5))
    minifat = struct.pack("<4I", 1, END, 3, END).ljust(s, b"\xff")
    ministream = (ATTRIBUTES.ljust(128, b"\0") + INFO.ljust(128, b"\0")).ljust(s, b"\0")
    big = BIG.ljust(2 * s, b"\0")
    return header.ljust(s, b"\0") + fat + directory + minifat + ministream + big


VERSION4_LISTING = (f"/\tstorage\t-\t{ROOT_CLASS}\n"
                    "/Big\tstream\t5000\t-\n"
                    f"/Sub\tstorage\t-\t{SUB_CLASS}\n"
                    "/Sub/\\u0005Info\tstream\t70\t-\n"
                    "/Attributes\tstream\t100\t-\n")


def nested_file(depth, deepest_stream=None):
    """Storages named "d" nested depth deep below the root (4096-byte
    sectors), each the only child of the one above; the deepest holds an
    empty stream of the name given, if any."""
    s = 4096
    entries = depth + 1 + (1 if deepest_stream else 0)
    dir_sectors = (entries * 128 + s - 1) // s
    assert dir_sectors + 1 <= s // 4
    header = (bytes.fromhex("D0CF11E0A1B11AE1") + bytes(16) + struct.pack("<HHHHH", 0x3E, 4, 0xFFFE, 12, 6)
              + bytes(6) + struct.pack("<IIIIIIIII", dir_sectors, 1, 1, 0, 4096, END, 0, END, 0)
              + struct.pack("<I", 0) + struct.pack("<I", FREE) * 108)
    fat = [FATSECT] + [2 + i for i in range(dir_sectors - 1)] + [END]
    fat = struct.pack("<%dI" % len(fat), *fat).ljust(s, b"\xff")
    directory = [entry("Root Entry", 5, child=1, start=END)]
    directory += [entry("d", 1, child=i + 1 if i < depth or deepest_stream else NOSTREAM)
                  for i in range(1, depth + 1)]
    if deepest_stream:
        directory.append(entry(deepest_stream, 2, start=END))
    directory = b"".join(directory).ljust(dir_sectors * s, b"\0")
    return header.ljust(s, b"\0") + fat + directory


def olefile_tree(path):
    """{path: (kind, size or None, bytes)} as olefile reads the file."""
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    tree = {}
    for names in ole.listdir(streams=True, storages=True):
        key = "/" + "/".join(n.replace("\x05", "\\u0005") for n in names)
        if ole.get_type(names) == olefile.STGTY_STORAGE:
            tree[key] = ("storage", None, None)
        else:
            tree[key] = ("stream", ole.get_size(names), ole.openstream(names).read())
    ole.close()
    return tree


def directory_order(name):
    return (len(name), name.upper())


class StorageCommands(CliTestCase):
    def ls(self, path):
        return self.run_vantrel("ls", path, check=0).stdout.decode()

    def test_version4_file_lists_and_cats_exactly(self):
        path = self.write("v4.m3d", version4_file())
        self.assertEqual(self.ls(path), VERSION4_LISTING)
        self.assertEqual(self.run_vantrel("cat", path, "/Big", check=0).stdout, BIG)
        self.assertEqual(self.run_vantrel("cat", path, "Attributes", check=0).stdout, ATTRIBUTES)
        self.assertEqual(self.run_vantrel("cat", path, "/Sub/\\u0005Info", check=0).stdout, INFO)
        if olefile:
            tree = olefile_tree(path)
            self.assertEqual(sorted(tree), sorted(line.split("\t")[0] for line in VERSION4_LISTING.splitlines()[1:]))
            self.assertEqual(tree["/Big"][2], BIG)
            self.assertEqual(tree["/Sub/\\u0005Info"][2], INFO)

    @unittest.skipUnless(shutil.which("gsf"), "libgsf-bin is not installed")
    def test_files_gsf_writes_read_identically(self):
        files = {"a.txt": pattern(10, 1), "edge4095": pattern(4095, 2), "edge4096": pattern(4096, 3),
                 "Sub/big.bin": pattern(200000, 4), "Sub/Deeper/Mixed Name": pattern(3000, 5),
                 "Sub/Deeper/empty": b"", "Sub/z": pattern(1, 6)}
        for name, data in files.items():
            self.write("src/" + name, data)
        archive = self.path("made-by-gsf.ole")
        self.run_subprocess(["gsf", "createole", archive, "a.txt", "edge4095", "edge4096", "Sub"],
                            cwd=self.path("src"))
        lines = self.ls(archive).splitlines()
        self.assertEqual(lines[0], f"/\tstorage\t-\t{NULL_CLASS}")
        listed = {}
        for line in lines[1:]:
            path, kind, size, clsid = line.split("\t")
            listed[path] = (kind, None if size == "-" else int(size))
            self.assertEqual(clsid, NULL_CLASS if kind == "storage" else "-")
        expected = {"/" + n: ("stream", len(d)) for n, d in files.items()}
        expected.update({"/Sub": ("storage", None), "/Sub/Deeper": ("storage", None)})
        self.assertEqual(listed, expected)
        # Depth first, siblings in the directory's order.
        paths = [line.split("\t")[0] for line in lines[1:]]
        for parent in ["", "/Sub", "/Sub/Deeper"]:
            children = [p[len(parent) + 1:] for p in paths
                        if p.startswith(parent + "/") and "/" not in p[len(parent) + 1:]]
            self.assertEqual(children, sorted(children, key=directory_order), parent)
        for name, data in files.items():
            self.assertEqual(self.run_vantrel("cat", archive, "/" + name, check=0).stdout, data, name)
        if olefile:
            tree = olefile_tree(archive)
            self.assertEqual({p: (k, s) for p, (k, s, _) in tree.items()}, listed)

    def test_deep_tree_lists_every_level_with_a_small_stack(self):
        # 3,000 levels under a 256 KiB stack: a walk that recursed once per
        # level would run out of it.
        depth = 3000
        path = self.write("deep.m3d", nested_file(depth))
        import subprocess
        limit = lambda: resource.setrlimit(resource.RLIMIT_STACK, (256 * 1024, 256 * 1024))
        result = subprocess.run([VANTREL, "ls", path], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=limit)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(len(lines), depth + 1)
        for level, line in enumerate(lines[1:], start=1):
            self.assertEqual(line, "/d" * level + f"\tstorage\t-\t{NULL_CLASS}")

    def test_failures_exit_1_with_the_hresult(self):
        good = self.write("good.m3d", version4_file())
        damaged = bytearray(version4_file())
        struct.pack_into("<I", damaged, 0x30, 0x00FFFFFF)  # directory far past the end
        cases = [
            (("ls", self.path("missing.m3d")), "0x80030002 (STG_E_FILENOTFOUND)"),
            (("ls", self.write("empty.m3d", b"")), "0x80030050 (STG_E_FILEALREADYEXISTS)"),
            (("ls", self.write("text.m3d", b"plain text\n" * 100)), "0x80030050 (STG_E_FILEALREADYEXISTS)"),
            (("ls", self.write("damaged.m3d", bytes(damaged))), "0x80030109 (STG_E_DOCFILECORRUPT)"),
            (("cat", self.path("missing.m3d"), "/Big"), "0x80030002 (STG_E_FILENOTFOUND)"),
            (("cat", good, "/Nothing"), "0x80030002 (STG_E_FILENOTFOUND)"),
            (("cat", good, "/Sub"), "0x80030002 (STG_E_FILENOTFOUND)"),
            (("cat", good, "/Big/deeper"), "0x80030002 (STG_E_FILENOTFOUND)"),
        ]
        for args, message in cases:
            with self.subTest(args=args[0] + " " + os.path.basename(args[1]) + " " + " ".join(args[2:])):
                result = self.run_vantrel(*args, check=1)
                self.assertEqual(result.stdout, b"")
                self.assertIn(message.encode(), result.stderr)

    def test_bad_arguments_exit_2(self):
        for args in [("ls",), ("ls", "a", "b"), ("cat", "a"), ("cat", "a", "/")]:
            with self.subTest(args=args):
                self.assertIn(b"usage: vantrel", self.run_vantrel(*args, check=2).stderr)

    def run_subprocess(self, argv, cwd):
        import subprocess
        result = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    main()
