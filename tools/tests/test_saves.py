"""Saves of the file a user edits: concurrent edits, failing media, checked
output, the file's mode, owner, links and name, and saves killed midway."""

import fcntl
import json
import os
import random
import resource
import signal
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clitest import VANTREL, CliTestCase, main  # noqa: E402
from test_info import bmp, composite, write_cfb  # noqa: E402


class SaveTest(CliTestCase):
    def setUp(self):
        super().setUp()
        self.folder = self.path("docs")
        os.makedirs(self.folder)
        self.doc = os.path.join(self.folder, "d.m4d")
        write_cfb(self.doc, composite())

    def info(self, path=None):
        return json.loads(self.run_vantrel("info", path or self.doc, "--json", check=0).stdout)

    def picture(self, name, size=24, rgb=(255, 0, 0)):
        return self.write(name, bmp(size, size, rgb))

    def beside(self):
        """What the folder holds besides the document."""
        return sorted(n for n in os.listdir(self.folder) if n != os.path.basename(self.doc))

    def start(self, *args, preexec_fn=None):
        return subprocess.Popen([VANTREL, *args], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=preexec_fn)


class ConcurrentEditTest(SaveTest):
    def test_racing_texture_adds_each_land_or_fail(self):
        # Pictures large enough that the edits overlap.
        pictures = [self.picture(f"T{i}.bmp", size=400, rgb=(i * 80, 0, 0)) for i in range(3)]
        for round_ in range(20):
            write_cfb(self.doc, composite())
            editors = [self.start("texture", "add", self.doc, p) for p in pictures]
            results = [(e.wait(60), e.communicate()[1]) for e in editors]
            names = [t["Name"] for t in self.info()["TextureDescrs"]]
            for i, (status, err) in enumerate(results):
                self.assertIn(status, (0, 1), err)
                self.assertEqual(f"T{i}" in names, status == 0, f"round {round_}: {names}, {err!r}")
                if status == 1:
                    self.assertIn(b"0x80030020", err)
            self.assertEqual(self.beside(), [])

    def test_set_racing_texture_add_both_land_or_report_failure(self):
        picture = self.picture("Racer.bmp", size=400)
        for round_ in range(20):
            write_cfb(self.doc, composite())
            editors = [self.start("set", self.doc, f"Round={round_}"), self.start("texture", "add", self.doc, picture)]
            statuses = [e.wait(60) for e in editors]
            for e in editors:
                e.communicate()
            doc = self.info()
            self.assertEqual(doc["Attributes"].get("Round") == str(round_), statuses[0] == 0, statuses)
            self.assertEqual("Racer" in [t["Name"] for t in doc["TextureDescrs"]], statuses[1] == 0, statuses)

    def test_an_edit_whose_turn_does_not_come_fails_and_changes_nothing(self):
        original = self.read(self.doc)
        with open(self.doc, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            started = time.monotonic()
            result = self.run_vantrel("set", self.doc, "A=1", check=1)
            waited = time.monotonic() - started
        self.assertIn(b"0x80030020", result.stderr)
        self.assertGreater(waited, 1)  # it waited its turn before giving up
        self.assertEqual(self.read(self.doc), original)
        # Once the other edit is over, the file is there to edit.
        self.run_vantrel("set", self.doc, "A=1", check=0)
        self.assertEqual(self.info()["Attributes"]["A"], "1")


def xml_with_attributes(prefix, count):
    """The XML form of a document with count attributes."""
    pairs = b" ".join(b'%s%d="%d"' % (prefix, i, i) for i in range(count))
    return (b'<?xml version="1.0" encoding="UTF-8"?>\n<Model3D GUID="{CA1F747A-7D14-4313-BDF3-E4E9E9F17663}">'
            b'<Attributes ' + pairs + b' Version="00020000"/></Model3D>')


def limit_file_size(limit):
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


class FailingMediumTest(SaveTest):
    def run_limited(self, limit, *args):
        return subprocess.run([VANTREL, *args], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              preexec_fn=limit_file_size(limit), timeout=300)

    def test_a_save_that_runs_out_of_room_fails_and_keeps_the_old_file(self):
        self.run_vantrel("texture", "add", self.doc, self.picture("Big.bmp", size=120), check=0)
        original = self.read(self.doc)
        for room in (8 * 1024, 16 * 1024, len(original) - 512):
            result = self.run_limited(room, "set", self.doc, "M3DName=x")
            self.assertEqual(result.returncode, 1, (room, result.stderr))
            self.assertIn(b"0x80030070", result.stderr)  # STG_E_MEDIUMFULL
            self.assertEqual(self.read(self.doc), original)
            self.assertEqual(self.beside(), [])

    def small_disk(self, size):
        """A folder on a file system of its own of the given size; skips when
        it cannot be mounted."""
        mount = self.path("small")
        os.makedirs(mount)
        if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", mount],
                                               stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("cannot mount a small file system here")
        self.addCleanup(subprocess.run, ["umount", "-l", mount])
        return mount

    def fill(self, folder, leave):
        """Fills the file system of folder until `leave` bytes are free."""
        info = os.statvfs(folder)
        free = info.f_bavail * info.f_frsize
        with open(os.path.join(folder, "filler"), "wb") as f:
            f.write(b"\0" * max(0, free - leave))

    def test_a_save_on_a_full_disk_fails_and_keeps_the_old_file(self):
        self.run_vantrel("texture", "add", self.doc, self.picture("Big.bmp", size=120), check=0)
        source = self.write("many.xml", xml_with_attributes(b"A", 200000))
        for leave in (8 * 1024, 16 * 1024):
            mount = self.small_disk(4 * 1024 * 1024)
            doc = os.path.join(mount, "d.m4d")
            with open(doc, "wb") as f:
                f.write(self.read(self.doc))
            original = self.read(doc)
            self.fill(mount, leave)
            result = self.run_vantrel("set", doc, "M3DName=x")
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn(b"0x80030070", result.stderr)
            self.assertEqual(self.read(doc), original)

            os.remove(os.path.join(mount, "filler"))
            self.fill(mount, len(original) + leave)
            result = self.run_vantrel("xml", "import", source, "-o", doc)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertEqual(self.read(doc), original)
            self.assertEqual(sorted(os.listdir(mount)), ["d.m4d", "filler"])
            subprocess.run(["umount", "-l", mount])
            os.rmdir(mount)

    def test_an_import_that_runs_out_of_room_fails(self):
        source = self.write("many.xml", xml_with_attributes(b"A", 200000))
        full = self.path("full.m4d")
        self.run_vantrel("xml", "import", source, "-o", full, check=0)
        size = os.path.getsize(full)
        self.assertGreater(len(self.info(full)["Attributes"]), 100000)
        target = os.path.join(self.folder, "imported.m4d")
        result = self.run_limited(size // 2, "xml", "import", source, "-o", target)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertFalse(os.path.exists(target))
        self.assertEqual(self.beside(), [])

    def test_output_that_cannot_be_written_fails(self):
        for args in (["info", self.doc], ["info", self.doc, "--json"], ["xml", "export", self.doc], ["--help"]):
            with open("/dev/full", "wb") as full:
                result = subprocess.run([VANTREL, *args], env=self.env, stdout=full, stderr=subprocess.PIPE)
            self.assertEqual(result.returncode, 1, args)
            self.assertIn(b"cannot write to standard output", result.stderr, args)


class EditedFileTest(SaveTest):
    def test_mode_and_owner_are_kept(self):
        os.chmod(self.doc, 0o640)
        if os.geteuid() == 0:
            os.chown(self.doc, 65534, 65534)
        self.run_vantrel("set", self.doc, "A=1", check=0)
        info = os.stat(self.doc)
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o640)
        if os.geteuid() == 0:
            self.assertEqual((info.st_uid, info.st_gid), (65534, 65534))
        self.assertEqual(self.info()["Attributes"]["A"], "1")

    def test_a_read_only_file_is_refused_even_for_root(self):
        os.chmod(self.doc, 0o444)
        original = self.read(self.doc)
        result = self.run_vantrel("set", self.doc, "A=1", check=1)
        self.assertIn(b"0x80030005", result.stderr)
        self.assertEqual(self.read(self.doc), original)
        self.assertEqual(self.beside(), [])

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run a child as another user")
    def test_a_file_the_user_may_not_write_is_refused(self):
        os.chmod(self.tmp, 0o755)
        os.chmod(self.folder, 0o777)
        os.chmod(self.doc, 0o644)
        original = self.read(self.doc)

        def as_nobody():
            os.setgid(65534)
            os.setuid(65534)
        env = dict(self.env, HOME=self.tmp)
        result = subprocess.run([VANTREL, "set", self.doc, "A=1"], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=as_nobody)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"0x80030005", result.stderr)
        self.assertEqual(self.read(self.doc), original)
        self.assertEqual(self.beside(), [])

    def test_a_symbolic_link_is_followed_and_stays(self):
        target = self.doc
        other = self.path("elsewhere")
        os.makedirs(other)
        link = os.path.join(other, "link.m4d")
        os.symlink(target, link)
        chain = os.path.join(other, "chain.m4d")
        os.symlink("link.m4d", chain)
        self.run_vantrel("set", chain, "Via=chain", check=0)
        self.assertTrue(os.path.islink(link) and os.path.islink(chain))
        self.assertEqual(os.readlink(link), target)
        self.assertEqual(self.info(target)["Attributes"]["Via"], "chain")
        self.assertEqual(sorted(os.listdir(other)), ["chain.m4d", "link.m4d"])
        self.assertEqual(self.beside(), [])

    def test_a_name_of_255_bytes_can_be_edited(self):
        for name in ("n" * 251 + ".m4d", "\u00e9" * 125 + "x.m4d"):
            self.assertEqual(len(name.encode()), 255)
            path = os.path.join(self.folder, name)
            write_cfb(path, composite())
            self.run_vantrel("set", path, "Long=yes", check=0)
            self.assertEqual(self.info(path)["Attributes"]["Long"], "yes")
            os.remove(path)

    def test_picture_export_keeps_a_partial_file_and_follows_links(self):
        partial = os.path.join(self.folder, "out.bmp.partial")
        with open(partial, "wb") as f:
            f.write(b"someone else's")
        out = os.path.join(self.folder, "out.bmp")
        self.run_vantrel("texture", "add", self.doc, self.picture("P.bmp"), check=0)
        index = str(len(self.info()["TextureDescrs"]) - 1)
        self.run_vantrel("texture", "export", self.doc, index, out, check=0)
        self.assertEqual(self.read(partial), b"someone else's")
        self.assertEqual(self.read(out)[:2], b"BM")

        target = os.path.join(self.folder, "real.bmp")
        with open(target, "wb") as f:
            f.write(b"old")
        link = os.path.join(self.folder, "link.bmp")
        os.symlink("real.bmp", link)
        self.run_vantrel("texture", "export", self.doc, index, link, check=0)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(self.read(target)[:2], b"BM")
        self.assertEqual(self.beside(), ["link.bmp", "out.bmp", "out.bmp.partial", "real.bmp"])


class KilledSaveTest(SaveTest):
    def test_a_killed_save_leaves_the_old_or_the_new_document(self):
        picture = self.picture("K.bmp", size=64)
        source = self.write("k.xml", xml_with_attributes(b"K", 3000))
        imported = os.path.join(self.folder, "imported.m4d")
        rng = random.Random(7)
        deadline = time.monotonic() + 90
        for round_ in range(200):
            if time.monotonic() > deadline:
                break
            kind = round_ % 3
            if kind == 0:
                args, path = ["set", self.doc, f"Round={round_}"], self.doc
            elif kind == 1:
                args, path = ["texture", "add", self.doc, picture], self.doc
            else:
                args, path = ["xml", "import", source, "-o", imported], imported
            before = self.read(path) if os.path.exists(path) else None
            editor = self.start(*args)
            time.sleep(rng.uniform(0, 0.03))
            editor.kill()
            editor.communicate()
            after = self.read(path) if os.path.exists(path) else None
            if after != before:
                # Whatever is in place is complete.
                self.assertIsNotNone(after)
                doc = self.info(path)
                self.assertIn("Attributes", doc)
                if kind == 2:
                    self.assertEqual(len([k for k in doc["Attributes"] if k.startswith("K")]), 3000)
            elif before is not None:
                self.info(path)
        # The next saves remove whatever the killed ones left.
        self.run_vantrel("set", self.doc, "Final=1", check=0)
        if os.path.exists(imported):
            self.run_vantrel("set", imported, "Final=1", check=0)
        self.assertEqual(sorted(set(self.beside()) - {"imported.m4d"}), [])


if __name__ == "__main__":
    main()
