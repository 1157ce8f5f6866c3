"""vantrel register / unregister: the registry content a server library
writes and removes, in a private registry."""

import os
import re
import subprocess

from clitest import BINARY_DIR, VANTREL, CliTestCase, main

APPID = "{190E1424-F07F-4F65-917F-86CC90E07548}"
LIBID = "{C677CBA8-9719-4639-8D74-2B7FD0055390}"
CLASSES = {"M3DDescr": "{DECC9AB2-3180-4026-BC99-01B3CBF7656C}",
           "M4DDescr": "{17327FF5-30D4-4CD1-9618-4385B630A595}"}


class Register(CliTestCase):
    def hive(self):
        """HKEY_CLASSES_ROOT as {key: {value name: value}} from the hive file."""
        path = os.path.join(self.env["VANTREL_REGISTRY"], "HKEY_CLASSES_ROOT.reg")
        keys, current = {}, None
        if not os.path.exists(path):
            return keys
        with open(path, encoding="utf-8-sig") as f:
            for line in f:
                line = line.rstrip("\n")
                m = re.fullmatch(r"\[HKEY_CLASSES_ROOT\\?(.*)\]", line)
                if m:
                    current = m.group(1)
                    keys[current] = {}
                    continue
                m = re.fullmatch(r'(@|"(?:[^"\\]|\\.)*")="((?:[^"\\]|\\.)*)"', line)
                if m and current is not None:
                    name = "" if m.group(1) == "@" else m.group(1)[1:-1]
                    keys[current][name] = m.group(2).replace("\\\\", "\\")
        return keys

    def test_register_writes_and_unregister_removes_the_server_content(self):
        out = self.run_vantrel("register", check=0).stdout.decode()
        self.assertRegex(out, r"^registered .*libvantrel\.so\n$")
        module = out.split(" ", 1)[1].strip()
        keys = self.hive()
        self.assertEqual(keys[f"AppID\\{APPID}"], {"": "Vantrel"})
        self.assertEqual(keys["AppID\\Vantrel.DLL"], {"AppID": APPID})
        for name, clsid in CLASSES.items():
            progid, description = f"Palvio.{name}", f"Palvio {name} Class"
            clsid_key = f"CLSID\\{clsid}"
            self.assertEqual(keys[f"{progid}.1"], {"": description})
            self.assertEqual(keys[f"{progid}.1\\CLSID"], {"": clsid})
            self.assertEqual(keys[progid], {"": description})
            self.assertEqual(keys[f"{progid}\\CurVer"], {"": f"{progid}.1"})
            self.assertEqual(keys[clsid_key], {"": description, "AppID": APPID})
            self.assertEqual(keys[f"{clsid_key}\\InprocServer32"], {"": module, "ThreadingModel": "Apartment"})
            self.assertEqual(keys[f"{clsid_key}\\ProgID"], {"": f"{progid}.1"})
            self.assertEqual(keys[f"{clsid_key}\\VersionIndependentProgID"], {"": progid})
            self.assertEqual(keys[f"{clsid_key}\\Programmable"], {})
            self.assertEqual(keys[f"{clsid_key}\\TypeLib"], {"": LIBID})
        self.assertEqual(keys[f"TypeLib\\{LIBID}\\1.1\\409\\win64"], {"": module})
        # The dual interfaces are registered with the type library.
        interfaces = [k for k in keys if re.fullmatch(r"Interface\\\{[0-9A-F-]+\}", k)]
        self.assertEqual(len(interfaces), 13)

        # Registering twice gives the same content.
        self.run_vantrel("register", check=0)
        self.assertEqual(self.hive(), keys)

        self.assertRegex(self.run_vantrel("unregister", check=0).stdout.decode(), r"^unregistered ")
        # What stays: the root keys that are never removed.
        self.assertEqual(sorted(self.hive()), ["", "AppID", "CLSID", "Interface", "TypeLib"])

    def test_unregistering_twice_says_the_library_was_not_registered(self):
        self.run_vantrel("register", check=0)
        self.run_vantrel("unregister", check=0)
        again = self.run_vantrel("unregister", check=1)
        self.assertIn(b"was not registered", again.stderr)
        self.assertNotIn(b"unknown", again.stderr)

    def test_unregister_keeps_keys_of_other_software_below_ours(self):
        self.run_vantrel("register", check=0)
        clsid = CLASSES["M3DDescr"]
        path = os.path.join(self.env["VANTREL_REGISTRY"], "HKEY_CLASSES_ROOT.reg")
        with open(path, encoding="utf-8-sig") as f:
            text = f.read()
        foreign = f"[HKEY_CLASSES_ROOT\\CLSID\\{clsid}\\Implemented Categories\\{{0DE86A53-2BAA-11CF-A229-00AA003D7352}}]\n"
        with open(path, "w", encoding="utf-8") as f:
            f.write(text + "\n" + foreign)
        self.run_vantrel("unregister", check=0)
        keys = self.hive()
        self.assertIn(f"CLSID\\{clsid}\\Implemented Categories\\{{0DE86A53-2BAA-11CF-A229-00AA003D7352}}", keys)
        self.assertNotIn(f"CLSID\\{clsid}\\InprocServer32", keys)
        self.assertNotIn(f"CLSID\\{CLASSES['M4DDescr']}", keys)

    def test_register_and_unregister_at_once_take_turns(self):
        self.run_vantrel("register", check=0)
        registered = self.hive()
        self.run_vantrel("unregister", check=0)
        unregistered = self.hive()
        for round in range(10):
            self.run_vantrel("register", check=0)
            procs = [subprocess.Popen([VANTREL, verb], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                     for verb in ("register", "unregister")]
            for proc in procs:
                out, err = proc.communicate(timeout=300)
                self.assertEqual(proc.returncode, 0, err)
            # One ran after the other: the hive is one of the two whole states.
            self.assertIn(self.hive(), (registered, unregistered), f"round {round}")

    def test_a_named_library_and_failures(self):
        test_module = os.path.join(BINARY_DIR, "testdata", "libvantrel-test-module.so")
        if os.path.exists(test_module):
            self.run_vantrel("register", test_module, check=0)
            self.assertIn("Vantrel.TestObject", self.hive())
            self.run_vantrel("unregister", test_module, check=0)
            self.assertNotIn("Vantrel.TestObject", self.hive())

        missing = self.run_vantrel("register", self.path("nothing.so"), check=1)
        self.assertIn(b"0x8007007E (ERROR_MOD_NOT_FOUND)", missing.stderr)
        not_a_server = self.run_vantrel("unregister", "libc.so.6", check=1)
        self.assertIn(b"DllUnregisterServer", not_a_server.stderr)
        self.assertIn(b"0x8007007F", not_a_server.stderr)
        self.run_vantrel("register", "a.so", "b.so", check=2)


if __name__ == "__main__":
    main()
