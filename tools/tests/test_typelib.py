"""vantrel typelib: the type library read back through ITypeLib/ITypeInfo."""

import os
import re

from clitest import BINARY_DIR, CliTestCase, main

INTERFACES = ["IStaticCollection", "IDynamicCollection", "IM3DDescr", "IM3DDescr2", "IM3DDescr3", "IM4DDescr",
              "IM4DDescr2", "IDataItemDescr", "IDataItemDescr2", "IDataItemDescr3", "ILEODescr", "ITextureDescr",
              "IPreview"]


class Typelib(CliTestCase):
    def test_the_whole_library(self):
        out = self.run_vantrel("typelib", check=0).stdout.decode()
        self.assertTrue(out.startswith(
            "library VantrelLib {C677CBA8-9719-4639-8D74-2B7FD0055390} version 1.1 lcid 0x409 win64\n"
            '  "Vantrel 1.1-Typbibliothek"\n'), out[:200])
        for name in INTERFACES:
            self.assertRegex(out, rf"\ninterface {name} \{{[0-9A-F-]{{36}}\}} : \w+ dual nonextensible oleautomation\n")
        self.assertIn("interface IM3DDescr3 {2E3812AC-FA0B-4316-98FD-FE674EB82C8C} : IM3DDescr2", out)
        # A dual interface shows its dispatch view too: its members and its bases'.
        self.assertIn(" : IStaticCollection dual nonextensible oleautomation\n"
                      "  dispatch view: dispinterface IDynamicCollection, 7 members\n", out)
        self.assertIn('  "IM3DDescr-Schnittstelle"\n', out)
        self.assertIn('    [26] propget HRESULT LeoIDs([out, retval] VARIANT* pVarData)  "Eigenschaft LeoIDs"\n', out)
        self.assertIn("    [5] propput HRESULT Size([in] VARIANT)", out)
        self.assertIn("    [2] propget HRESULT Picture([out, retval] IPictureDisp** pVal)", out)
        self.assertIn("    [4] propput HRESULT BaseColor([in] OLE_COLOR)", out)
        self.assertIn("    [0x60020000] propget HRESULT Count([out, retval] long* c)", out)
        self.assertIn("    [-4] HRESULT _NewEnum([out, retval] IUnknown** ppunk)", out)
        self.assertIn('    [0x60030002] HRESULT DeleteByIndex([in] short Index)  '
                      '"Deletes an object from a collection."', out)
        # Every member of IM3DDescr, in slot order, with DISPIDs 1 to 23.
        section = out.split("\ninterface IM3DDescr {")[1].split("\n\n")[0]
        ids = [int(m) for m in re.findall(r"^    \[(\d+)\]", section, re.M)]
        self.assertEqual(ids, [1, 2, 3, 4, 5, 5] + list(range(6, 24)))

        self.assertIn("\nenum MaintenanceLampType\n    LAMP_UNDEF = -1\n    LAMP_MANUF_DATA = 0\n", out)
        self.assertIn("\nrecord _SPECTRUM (664 bytes)\n    +0 double ColorTemperature\n"
                      "    +8 tagSpectrumType Type\n    +16 double[81] Values\n", out)
        self.assertIn("\nrecord tagAxisRotateParameters (40 bytes)\n", out)
        self.assertIn("    +48 float* Values\n", out)
        self.assertIn('\ncoclass M3DDescr {DECC9AB2-3180-4026-BC99-01B3CBF7656C} creatable\n'
                      '  "Palvio M3DDescr Class"\n    [default] IM3DDescr3\n', out)
        self.assertIn("\ncoclass M4DDescr {17327FF5-30D4-4CD1-9618-4385B630A595} creatable\n", out)

    def test_other_libraries_and_failures(self):
        stdole = self.run_vantrel("typelib", "stdole2.tlb", check=0).stdout.decode()
        self.assertIn("\ndispinterface IPictureDisp {7BF80981-BF32-101A-8BBB-00AA00300CAB}\n", stdole)
        self.assertIn("    [0] OLE_HANDLE Handle (read-only)\n", stdole)
        self.assertIn("\nalias OLE_COLOR = unsigned long\n", stdole)
        test_tlb = os.path.join(BINARY_DIR, "generated", "TypelibTest.tlb")
        if os.path.exists(test_tlb):
            out = self.run_vantrel("typelib", test_tlb, check=0).stdout.decode()
            self.assertIn("[in, optional] VARIANT extra, [in, optional, defaultvalue] long withDefault = 7", out)
            self.assertIn("[lcid] long lcid", out)
        failed = self.run_vantrel("typelib", self.path("none.tlb"), check=1)
        self.assertIn(b"0x80029C4A", failed.stderr)
        self.run_vantrel("typelib", "a", "b", check=2)


if __name__ == "__main__":
    main()
