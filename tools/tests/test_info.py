"""vantrel info: the whole document of M3D and M4D files, as text and JSON.

The compound files are written here by a small writer of the format of its
own (CfbWriter), independent of the library, so the tests also check that the
library reads files it did not write."""

import json
import os
import struct
import sys
import uuid

sys.path.insert(0, os.path.dirname(__file__))
from clitest import CliTestCase, main  # noqa: E402

ENDOFCHAIN = 0xFFFFFFFE
FREESECT = 0xFFFFFFFF
FATSECT = 0xFFFFFFFD
NOSTREAM = 0xFFFFFFFF


class Storage:
    """A storage: name -> bytes (stream) or Storage; clsid as a uuid or None."""

    def __init__(self, children=None, clsid=None):
        self.children = dict(children or {})
        self.clsid = clsid


def _order_key(name):
    return (len(name), name.upper())


def write_cfb(path, root):
    """Writes a version 3 compound file (512-byte sectors, mini stream)."""
    entries = []  # [name, type, clsid, data/None, children ids]

    def add(name, node, kind):
        index = len(entries)
        entries.append({"name": name, "type": kind, "node": node, "child": NOSTREAM,
                        "left": NOSTREAM, "right": NOSTREAM, "color": 1, "start": 0, "size": 0})
        if isinstance(node, Storage):
            ids = [add(n, c, 1 if isinstance(c, Storage) else 2)
                   for n, c in sorted(node.children.items(), key=lambda kv: _order_key(kv[0]))]
            entries[index]["child"] = _tree(ids, entries)
        return index

    add("Root Entry", root, 5)

    mini, minifat, big = bytearray(), [], []
    for e in entries:
        if e["type"] != 2:
            continue
        data = e["node"]
        e["size"] = len(data)
        if len(data) == 0:
            e["start"] = ENDOFCHAIN
        elif len(data) < 4096:
            first = len(mini) // 64
            count = (len(data) + 63) // 64
            minifat.extend(list(range(first + 1, first + count)) + [ENDOFCHAIN])
            e["start"] = first
            mini += data + b"\0" * (count * 64 - len(data))
        else:
            big.append(e)

    def sectors(n):
        return (n + 511) // 512

    dir_count = sectors(len(entries) * 128)
    minifat_count = sectors(len(minifat) * 4)
    mini_count = sectors(len(mini))
    big_counts = [sectors(e["size"]) for e in big]
    body = dir_count + minifat_count + mini_count + sum(big_counts)
    fat_count = 1
    while fat_count * 128 < body + fat_count:
        fat_count += 1
    assert fat_count <= 109
    fat = [FATSECT] * fat_count
    at = fat_count

    def chain(count):
        nonlocal at
        start = at
        for i in range(count):
            fat.append(at + 1 if i + 1 < count else ENDOFCHAIN)
            at += 1
        return start if count else ENDOFCHAIN

    dir_start = chain(dir_count)
    minifat_start = chain(minifat_count)
    mini_start = chain(mini_count)
    for e, count in zip(big, big_counts):
        e["start"] = chain(count)
    entries[0]["start"] = mini_start
    entries[0]["size"] = len(mini)
    fat += [FREESECT] * (fat_count * 128 - len(fat))

    header = bytearray(512)
    header[0:8] = bytes.fromhex("D0CF11E0A1B11AE1")
    struct.pack_into("<HHHHH", header, 24, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<IIIIIIIII", header, 40, 0, fat_count, dir_start, 0, 4096,
                     minifat_start, minifat_count, ENDOFCHAIN, 0)
    difat = list(range(fat_count)) + [FREESECT] * (109 - fat_count)
    struct.pack_into("<109I", header, 76, *difat)

    directory = bytearray()
    for e in entries:
        raw = bytearray(128)
        name = e["name"].encode("utf-16-le")
        raw[0:len(name)] = name
        clsid = e["node"].clsid if isinstance(e["node"], Storage) and e["node"].clsid else None
        struct.pack_into("<HBBIII", raw, 64, len(name) + 2, e["type"], e["color"], e["left"], e["right"], e["child"])
        if clsid:
            raw[80:96] = clsid.bytes_le
        struct.pack_into("<IQ", raw, 116, e["start"], e["size"])
        directory += raw
    while len(directory) % 512:
        empty = bytearray(128)
        struct.pack_into("<III", empty, 68, NOSTREAM, NOSTREAM, NOSTREAM)
        directory += empty

    def pad(b):
        return bytes(b) + b"\0" * (-len(b) % 512)

    out = bytearray(header)
    out += struct.pack("<%dI" % len(fat), *fat)
    out += pad(directory)
    out += pad(struct.pack("<%dI" % len(minifat), *minifat))
    out += pad(mini)
    for e in big:
        out += pad(e["node"])
    with open(path, "wb") as f:
        f.write(out)


def _tree(ids, entries):
    """A red-black tree over the sorted ids: balanced, black but for an
    incomplete bottom level, which is red."""
    import math
    if not ids:
        return NOSTREAM
    full = int(math.log2(len(ids) + 1))  # levels that are complete

    def build(lo, hi, depth):
        if lo > hi:
            return NOSTREAM
        mid = (lo + hi + 1) // 2
        e = entries[ids[mid]]
        e["left"] = build(lo, mid - 1, depth + 1)
        e["right"] = build(mid + 1, hi, depth + 1)
        e["color"] = 0 if depth >= full else 1
        return ids[mid]

    return build(0, len(ids) - 1, 0)


# Member stream encodings.
def u32(n):
    return struct.pack("<I", n & 0xFFFFFFFF)


def f64(*values):
    return b"".join(struct.pack("<d", v) for v in values)


def wstr(s):
    data = s.encode("utf-16-le")
    return u32(len(data) // 2) + data


def attributes(pairs):
    return u32(len(pairs)) + b"".join(wstr(k) + wstr(v) for k, v in sorted(pairs.items(), key=lambda kv: [ord(c) for c in kv[0]]))


def leo_data(size, records, use_rotation=True):
    out = f64(*size) + u32(len(records))
    for r in records:
        out += f64(*r.get("size", (0, 0, 0)), *r.get("position", (0, 0, 0)), *r.get("rotation", (0, 0, 0)))
        out += u32(r.get("shape", 0)) + wstr(r["name"])
        if use_rotation:
            out += bytes([1 if r.get("use", False) else 0])
    return out


def params(name, texture_id, rho=50, color=0x808080, length=1.0, width=1.0):
    out = struct.pack("<hh", 1, 3) + texture_id.bytes_le + f64(length, width) + u32(rho) + u32(color) + wstr(name)
    out += f64(0) + u32(0) + u32(0) + u32(0) + u32(0)
    out += f64(0) + u32(0) + u32(81) + f64(*([0.0] * 81)) + u32(1)
    return out


def rotate_params(axes):
    return b"".join(u32(a[0]) + f64(*a[1:]) for a in axes)


def bmp(width, height, rgb=(255, 0, 0)):
    """A 24-bit BMP file of one colour."""
    row = (width * 3 + 3) & ~3
    pixels = bytes(rgb[::-1]) * width + b"\0" * (row - width * 3)
    size = row * height
    return (b"BM" + struct.pack("<IHHI", 54 + size, 0, 0, 54) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, size, 2835, 2835, 0, 0) + pixels * height)


MODEL_CLSID = uuid.UUID("CA1F747A-7D14-4313-BDF3-E4E9E9F17663")
ITEM_CLSID = uuid.UUID("CB8A875D-C37F-4EFB-9ADF-1DC1EAD7BB9E")
TEXTURE_ID = uuid.UUID("1CB11141-62C6-11D4-A254-0060086E6D73")
SAT = (b"700 0 1 0\r\n@7 ACIS 7.0 NT\r\n"
       b"body $-1 $1 $-1 #\r\n"
       b"LES_Attribute-pvo-attrib $-1 $-1 $-1 $-1 7 #\r\n"
       b"TextureParams_Attribute-pvo-attrib $-1 {1CB11141-62C6-11D4-A254-0060086E6D73} #\r\n")
BMP = b"BM" + b"\0" * 60


def composite():
    """An M4D document: a composite with a texture and two data items."""
    item0 = Storage({
        "Attributes": attributes({"Version": "00020000", "M3DName": "Chair"}),
        "SATVolume": SAT,
        "TransformationData": f64(1, 2, 3, 4, 5, 6, 0, 0, 90),
        "LightEmittingObjData": leo_data((1, 1, 1), [{"name": "Bulb", "rotation": (0, 0, 0.5), "use": True,
                                                     "shape": 3}]),
        "RotateParams": rotate_params([(0, 0, 0, 0, 0), (1, -90, 90, 15, 0), (0, 0, 0, 0, 0)]),
    }, ITEM_CLSID)
    item1 = Storage({"Attributes": attributes({"Version": "00020000"})}, ITEM_CLSID)
    return Storage({
        "Attributes": attributes({"Version": "00020000", "Maker": "Tests"}),
        "LightEmittingObjData": leo_data((2, 3, 4), []),
        "TextureMan": Storage({"Texture0": Storage({"Params": params("Oak", TEXTURE_ID, rho=12, color=0x112233),
                                                    "Bitmap": BMP})}),
        "DataItems": Storage({"DataItem0": item0, "DataItem1": item1,
                              "DataItemDirectory": attributes({"DataItem0": "Chair", "DataItem1": ""})}),
    }, MODEL_CLSID)


class InfoTest(CliTestCase):
    def info(self, path, *extra, check=0):
        result = self.run_vantrel("info", path, "--json", *extra, check=check)
        return json.loads(result.stdout), result.stderr.decode()

    def test_composite_as_json(self):
        path = self.path("c.m4d")
        write_cfb(path, composite())
        doc, err = self.info(path)
        self.assertEqual(err, "")
        self.assertEqual(doc["Version"], 0x20000)
        self.assertEqual(list(doc["Attributes"]), ["Maker", "OriginalFilename", "Version"])
        self.assertEqual(doc["Attributes"]["OriginalFilename"], path)
        self.assertEqual(doc["Size"], [2, 3, 4])
        self.assertEqual(doc["LEODescrs"], [])
        self.assertEqual(doc["GeometryType"], 0)
        self.assertEqual(doc["geometryBytes"], 0)
        self.assertIsNone(doc["transformation"])
        self.assertEqual(doc["Previews"], [])
        texture, = doc["TextureDescrs"]
        self.assertEqual(texture["Name"], "Oak")
        self.assertEqual(texture["TextureID"], "{1CB11141-62C6-11D4-A254-0060086E6D73}")
        self.assertEqual((texture["Rho"], texture["BaseColor"]), (12, 0x112233))
        self.assertEqual((texture["Length"], texture["TextureParamType"], texture["SpectrumType"]), (1, 1, 0))
        self.assertEqual((texture["format"], texture["previews"]), ("bmp", []))

        chair, empty = doc["DataItemDescrs"]
        self.assertEqual(chair["Name"], "Chair")
        self.assertEqual((chair["Size"], chair["Position"], chair["Rotation"]), ([1, 2, 3], [4, 5, 6], [0, 0, 90]))
        self.assertTrue(chair["Rotatable"])
        self.assertEqual(chair["YAxisRotateParams"],
                         {"IsRotatable": True, "Min": -90, "Max": 90, "Step": 15, "DefaultAngle": 0})
        self.assertFalse(chair["XAxisRotateParams"]["IsRotatable"])
        self.assertEqual(chair["GeometryType"], 1)
        # The SAT text is completed by its end marker on load.
        self.assertEqual(chair["geometryBytes"], len(SAT) + 18)
        self.assertEqual(chair["LeoIDs"], [7])
        self.assertEqual(chair["UsedTextures"], ["{1CB11141-62C6-11D4-A254-0060086E6D73}"])
        self.assertEqual(chair["leoDataSize"], [1, 1, 1])
        bulb, = chair["LEODescrs"]
        self.assertEqual((bulb["Name"], bulb["Shape2D"], bulb["UseRotation"], bulb["HasRotation"]),
                         ("Bulb", 3, True, True))
        self.assertEqual(empty["Name"], "")
        for key in ("Position", "Rotation", "Size", "XAxisRotateParams", "leoDataSize"):
            self.assertIsNone(empty[key], key)
        self.assertFalse(empty["Rotatable"])
        self.assertEqual((empty["LEODescrs"], empty["TextureDescrs"], empty["UsedTextures"]), ([], [], []))

    def test_plain_text(self):
        path = self.path("c.m4d")
        write_cfb(path, composite())
        out = self.run_vantrel("info", path, check=0).stdout.decode()
        for part in ("composite (M4D)", "Maker = Tests", "data items: 2", "[0] Chair", "rotation Y: rotatable, -90 to 90",
                     "[0] Bulb", "SAT volume", "Oak {1CB11141-62C6-11D4-A254-0060086E6D73}"):
            self.assertIn(part, out)

    def test_members_that_do_not_read_are_warnings(self):
        root = composite()
        # Three LEO records announced, two present; "Params" of the texture cut short.
        root.children["LightEmittingObjData"] = leo_data((2, 3, 4), [{"name": "A"}, {"name": "B"}])[:-1]
        root.children["TextureMan"].children["Texture0"].children["Params"] = struct.pack("<hh", 1, 3)
        root.children["SATVolume"] = b"2000 0 1 0 ACIS text"
        path = self.path("damaged.m4d")
        write_cfb(path, root)
        doc, err = self.info(path)
        self.assertIn("LightEmittingObjData could not be read", err)
        self.assertIn("TextureMan/Texture0 could not be read", err)
        self.assertIn("SATVolume could not be read and is left out: 0x80030105", err)
        self.assertIsNone(doc["Size"])
        self.assertEqual((doc["LEODescrs"], doc["TextureDescrs"], doc["geometryBytes"]), ([], [], 0))
        self.assertEqual(len(doc["DataItemDescrs"]), 2)

    def test_counts_far_beyond_the_stream_load_quickly(self):
        root = Storage({"Attributes": u32(0x7FFFFFFF) + wstr("A") + wstr("1"),
                        "LightEmittingObjData": f64(0, 0, 0) + u32(0x7FFFFFFF) + b"\0" * 80,
                        "TextureMan": Storage({"T": Storage({"Params": struct.pack("<hh", 1, 3) + b"\0" * 36 +
                                                             u32(0xFFFFFFF0), "Bitmap": BMP})})})
        path = self.path("counts.m3d")
        write_cfb(path, root)
        doc, err = self.info(path)
        self.assertEqual(doc["Attributes"]["A"], "1")
        self.assertEqual(doc["Version"], 0x10000)
        self.assertEqual((doc["LEODescrs"], doc["TextureDescrs"]), ([], []))
        self.assertIn("LightEmittingObjData", err)

    def test_previews(self):
        root = composite()
        root.children["Previews"] = Storage({"64": bmp(64, 32), "128": bmp(20, 128), "9": b"no picture"})
        root.children["TextureMan"].children["Texture0"].children["Previews"] = Storage({"16": bmp(16, 16)})
        path = self.path("previews.m4d")
        write_cfb(path, root)
        doc, err = self.info(path)
        self.assertEqual(sorted(p["Size"] for p in doc["Previews"]), [64, 128])
        self.assertEqual({p["format"] for p in doc["Previews"]}, {"bmp"})
        self.assertEqual(doc["TextureDescrs"][0]["previews"], [{"Size": 16, "format": "bmp"}])
        self.assertIn("Previews/9 could not be read", err)
        out = self.run_vantrel("info", path, check=0).stdout.decode()
        self.assertIn("previews:", out)

    def test_unreadable_triangle_geometry(self):
        root = Storage({"Attributes": attributes({"Version": "00020000"}),
                        "SATVolume": b"PvoHuddleGeom" + u32(9) + u32(0)})
        path = self.path("triangles.m3d")
        write_cfb(path, root)
        doc, err = self.info(path)
        self.assertEqual((doc["GeometryType"], doc["geometryBytes"], doc["LeoIDs"]), (2, 21, []))
        self.assertIsNone(doc["UsedTextures"])
        self.assertIn("triangle geometry cannot be read back", err)

    def test_json_carries_any_text_exactly(self):
        """Names and values hold quotes, backslashes, control characters,
        characters beyond ASCII and the Basic Multilingual Plane, and lone
        surrogates (which UTF-8 cannot carry, so they stay escapes)."""
        def raw(text):
            data = text.encode("utf-16-le", "surrogatepass")
            return u32(len(data) // 2) + data
        pairs = {"Version": "00020000", 'say "hi"\\': "tab\tnew\nline\x01\x1f\x7f",
                 "caf\u00e9": "\u20ac \U0001F600", "lone": "a\ud800b\udc00"}
        stream = u32(len(pairs)) + b"".join(raw(k) + raw(v) for k, v in
                                            sorted(pairs.items(), key=lambda kv: kv[0].encode("utf-16-be", "surrogatepass")))
        path = self.path("text.m3d")
        write_cfb(path, Storage({"Attributes": stream}))
        out = self.run_vantrel("info", path, "--json", check=0).stdout
        out.decode("utf-8")  # well-formed UTF-8 throughout
        doc = json.loads(out)
        for name, value in pairs.items():
            self.assertEqual(doc["Attributes"][name], value, name)

    def test_failures_and_usage(self):
        result = self.run_vantrel("info", self.path("missing.m3d"), check=1)
        self.assertIn(b"0x80070002 (ERROR_FILE_NOT_FOUND)", result.stderr)
        not_cfb = self.path("text.m3d")
        with open(not_cfb, "wb") as f:
            f.write(b"plain text, not a compound file")
        self.run_vantrel("info", not_cfb, check=1)
        self.run_vantrel("info", check=2)
        self.run_vantrel("info", "a", "b", check=2)
        self.run_vantrel("info", "--bogus", not_cfb, check=2)


if __name__ == "__main__":
    main()
