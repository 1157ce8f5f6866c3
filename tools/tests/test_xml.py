"""vantrel xml export and import: the XML form of a document."""

import base64
import json
import os
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(__file__))
from clitest import CliTestCase, main  # noqa: E402
from test_info import MODEL_CLSID, SAT, Storage, attributes, composite, leo_data, write_cfb  # noqa: E402

BODY_XML = """<?xml version="1.0"?>
<Model3D SizeX="1" SizeY="2" SizeZ="3.25" PosX="0.5" RotZ="1e-31">
  <Attributes Version="00010000" M3DName="Lamp" Colour="r&#233;d"/>
  <SATVolume xmlns:dt="urn:schemas-microsoft-com:datatypes" dt:dt="bin.base64">
    NzAwIDAgMSAwIEFD
    SVMgdGV4dA==
  </SATVolume>
  <LightEmittingObjData Name="A" PosX="1.5" Shape2D="4" UseRotationInM3D="7"/>
  <LightEmittingObjData Name="B"/>
</Model3D>
"""


class XmlTest(CliTestCase):
    def write(self, name, text):
        path = self.path(name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def info(self, path):
        return json.loads(self.run_vantrel("info", path, "--json", check=0).stdout)

    def test_import_then_export(self):
        source = self.write("in.xml", BODY_XML)
        body = self.path("body.m3d")
        self.run_vantrel("xml", "import", source, "-o", body, check=0)
        doc = self.info(body)
        self.assertEqual(doc["Version"], 0x10000)
        self.assertEqual(doc["Attributes"]["Colour"], "r\u00e9d")
        self.assertEqual(doc["Size"], [1, 2, 3.25])
        self.assertEqual(doc["transformation"]["position"], [0.5, 0, 0])
        self.assertEqual(doc["GeometryType"], 1)
        # The XML form takes the bytes as they are; the SAT checks run when
        # the file is loaded, and complete the text with its end marker.
        self.assertEqual(doc["geometryBytes"], len(b"700 0 1 0 ACIS text") + 18)
        # Version 00010000 stores LEO records without the use-rotation flag.
        self.assertEqual([(l["Name"], l["Position"], l["Shape2D"], l["UseRotation"]) for l in doc["LEODescrs"]],
                         [("A", [1.5, 0, 0], 4, False), ("B", [0, 0, 0], 0, False)])

        out = self.path("out.xml")
        self.run_vantrel("xml", "export", body, "-o", out, check=0)
        root = ET.parse(out).getroot()
        self.assertEqual(root.tag, "Model3D")
        self.assertEqual(root.get("GUID"), "{CA1F747A-7D14-4313-BDF3-E4E9E9F17663}")
        self.assertEqual((root.get("SizeZ"), root.get("PosX"), root.get("RotZ")), ("3.250", "0.500", "0.000"))
        self.assertEqual([c.tag for c in root], ["Attributes", "SATVolume", "LightEmittingObjData",
                                                 "LightEmittingObjData"])
        volume = root.find("SATVolume")
        self.assertEqual(volume.get("{urn:schemas-microsoft-com:datatypes}dt"), "bin.base64")
        self.assertEqual(base64.b64decode(volume.text), b"700 0 1 0 ACIS text\r\nEnd-of-ACIS-data")
        self.assertEqual(root.find("LightEmittingObjData").get("UseRotationInM3D"), "0")

        # With the current version the flag is kept.
        current = self.write("v2.xml", BODY_XML.replace("00010000", "00020000"))
        self.run_vantrel("xml", "import", current, "-o", self.path("v2.m3d"), check=0)
        self.assertTrue(self.info(self.path("v2.m3d"))["LEODescrs"][0]["UseRotation"])

        # Importing the export and exporting again gives the same text on stdout.
        again = self.path("again.m3d")
        self.run_vantrel("xml", "import", out, "-o", again, check=0)
        first = self.run_vantrel("xml", "export", body, check=0).stdout
        second = self.run_vantrel("xml", "export", again, check=0).stdout
        self.assertEqual(first.replace(body.encode(), b"P"), second.replace(body.encode(), b"P"))

    def test_composite_exports_its_own_members_only(self):
        path = self.path("c.m4d")
        write_cfb(path, composite())
        result = self.run_vantrel("xml", "export", path, check=0)
        self.assertIn(b"textures (1), previews (0) or data items (2)", result.stderr)
        root = ET.fromstring(result.stdout)
        self.assertEqual([c.tag for c in root], ["Attributes"])
        self.assertEqual(root.find("Attributes").get("Maker"), "Tests")
        self.assertNotIn(SAT[:20].decode(), result.stdout.decode())
        help_text = self.run_vantrel("help", "xml", check=0).stdout
        self.assertIn(b"data items", help_text)

    def test_bad_input(self):
        broken = self.write("broken.xml", "<Model3D><Attributes></Model3D>")
        result = self.run_vantrel("xml", "import", broken, "-o", self.path("x.m3d"), check=1)
        self.assertIn(b"not well-formed", result.stderr)
        self.assertFalse(os.path.exists(self.path("x.m3d")))
        self.run_vantrel("xml", "import", self.path("missing.xml"), "-o", self.path("x.m3d"), check=1)
        self.run_vantrel("xml", "import", broken, check=2)
        self.run_vantrel("xml", check=2)
        self.run_vantrel("xml", "convert", broken, check=2)
        self.run_vantrel("xml", "export", self.path("missing.m3d"), check=1)

    def test_import_refuses_what_the_platform_parser_refuses(self):
        # An undefined entity, a bare '&', a raw control character and a
        # character reference XML does not allow: refused, nothing written.
        cases = {
            "entity.xml": "<Model3D><Attributes Maker='&undefined;'/></Model3D>",
            "amp.xml": "<Model3D><Attributes Maker='a & b'/></Model3D>",
            "control.xml": "<Model3D><Attributes Maker='a\x01b'/></Model3D>",
            "reference.xml": "<Model3D><Attributes Maker='a&#1;b'/></Model3D>",
        }
        for name, text in cases.items():
            with self.subTest(name):
                out = self.path(name + ".m3d")
                result = self.run_vantrel("xml", "import", self.write(name, text), "-o", out, check=1)
                self.assertIn(b"not well-formed", result.stderr)
                self.assertFalse(os.path.exists(out))

        # Entities the document declares itself are expanded.
        declared = self.write("declared.xml", '<!DOCTYPE Model3D [<!ENTITY nm "Entity Name">]>'
                                              "<Model3D><Attributes M3DName='&nm;'/>"
                                              "<LightEmittingObjData Name='&nm; 1'/></Model3D>")
        body = self.path("declared.m3d")
        self.run_vantrel("xml", "import", declared, "-o", body, check=0)
        doc = self.info(body)
        self.assertEqual(doc["Attributes"]["M3DName"], "Entity Name")
        self.assertEqual(doc["LEODescrs"][0]["Name"], "Entity Name 1")

    def test_export_warns_for_each_entry_it_leaves_out(self):
        path = self.path("odd.m3d")
        write_cfb(path, Storage({
            "Attributes": attributes({"Version": "00020000", "1st": "x", "Good": "ok", "Bell": "a\x07b",
                                      "has space": "y"}),
            "LightEmittingObjData": leo_data((1, 1, 1), [{"name": "Lamp"}, {"name": "Tab\x0bbed"}]),
        }, MODEL_CLSID))
        result = self.run_vantrel("xml", "export", path, check=0)
        warnings = [line for line in result.stderr.decode().splitlines() if "left out" in line]
        self.assertEqual(len(warnings), 4, warnings)
        self.assertTrue(any('"1st"' in w and "no XML name" in w for w in warnings), warnings)
        self.assertTrue(any('"has space"' in w and "no XML name" in w for w in warnings), warnings)
        self.assertTrue(any('"Bell"' in w and "character XML cannot hold" in w for w in warnings), warnings)
        self.assertTrue(any("Tab\\x0Bbed" in w and "LEO 1" in w for w in warnings), warnings)
        root = ET.fromstring(result.stdout)
        self.assertEqual(root.find("Attributes").get("Good"), "ok")
        self.assertEqual([leo.get("Name") for leo in root.findall("LightEmittingObjData")], ["Lamp", None])

        # A document whose entries all fit warns for none.
        clean = self.path("clean.m3d")
        write_cfb(clean, Storage({"Attributes": attributes({"Version": "00020000", "Good": "ok"})}, MODEL_CLSID))
        self.assertNotIn(b"left out", self.run_vantrel("xml", "export", clean, check=0).stderr)

    def test_element_without_children_gives_empty_members(self):
        source = self.write("bare.xml", "<Anything/>")
        body = self.path("bare.m3d")
        self.run_vantrel("xml", "import", source, "-o", body, check=0)
        doc = self.info(body)
        # No attributes at all: the document is stored in the current format,
        # so that LEOs added later read back as written.
        self.assertEqual(doc["Version"], 0x20000)
        self.assertEqual(doc["Attributes"]["Version"], "00020000")
        self.assertEqual(doc["Size"], [0, 0, 0])
        self.assertEqual(doc["transformation"]["size"], [0, 0, 0])
        self.assertEqual((doc["LEODescrs"], doc["GeometryType"]), ([], 0))


if __name__ == "__main__":
    main()
