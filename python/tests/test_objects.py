# The late-bound objects: properties, methods with positional and named
# arguments, the collection protocol, identity, creation by ProgID.
import json
import os

import pytest
import vantrel
from conftest import CHECKER_BMP, EXAMPLE_3DS, run_cli


def test_the_documented_one_liner_adds_one_leo():
    d = vantrel.M3DDescr()
    d.AddLEODescr().Name = "A"
    assert len(d.LEODescrs) == 1
    assert d.LEODescrs[0].Name == "A"


def test_collections_index_iterate_and_count_the_same_children():
    d = vantrel.M3DDescr()
    for name in ("first", "second", "third"):
        d.AddLEODescr().Name = name
    leos = d.LEODescrs
    assert len(leos) == 3
    assert [leo.Name for leo in leos] == ["first", "second", "third"]
    assert [leos[i] for i in range(3)] == list(leos)
    assert leos.Item(2).Name == "third"  # a property with an argument, called
    d.RemoveLEODescrByIndex(0)
    assert [leo.Name for leo in d.LEODescrs] == ["second", "third"]


def test_equality_is_object_identity():
    d = vantrel.M3DDescr()
    leo = d.AddLEODescr()
    other = d.AddLEODescr()
    assert leo.Parent == d and hash(leo.Parent) == hash(d)
    assert d.LEODescrs[0] == leo and d.LEODescrs[1] == other
    assert leo != other and d != vantrel.M3DDescr()
    assert leo != "not an object"
    assert len({d.LEODescrs[0], leo, other}) == 2


def test_named_and_positional_arguments_reach_the_same_parameters():
    d = vantrel.M3DDescr()
    d.SetAttribute("Colour", "red")
    d.SetAttribute(pVal="oak", bstrAttribName="Wood")
    d.SetAttribute("Finish", pVal="matt")
    assert [d.GetAttribute(n) for n in ("Colour", "Wood", "Finish")] == ["red", "oak", "matt"]
    assert {"Colour", "Wood", "Finish"} <= set(d.Attributes)


def test_import_save_and_reload_agree_with_the_command_line(tmp_path):
    d = vantrel.M3DDescr()
    d.ImportFile(EXAMPLE_3DS)
    d.SetAttribute("Maker", "Example Works")
    out = str(tmp_path / "table.m3d")
    d.SaveFile(out)

    again = vantrel.M3DDescr()
    again.LoadFile(out)
    assert again.GetAttribute("Maker") == "Example Works"
    assert len(again.TextureDescrs) == len(d.TextureDescrs)
    assert again.GeometryType == d.GeometryType
    info = json.loads(run_cli("info", out, "--json"))
    assert info["Attributes"]["Maker"] == "Example Works"
    assert [t["Name"] for t in info["TextureDescrs"]] == [t.Name for t in again.TextureDescrs]
    assert info["GeometryType"] == again.GeometryType


def test_a_picture_is_an_object_with_its_own_properties():
    d = vantrel.M3DDescr()
    preview = d.AddPreview()
    preview.ImportFile(CHECKER_BMP)
    picture = preview.Picture
    assert picture.Width > 0 and picture.Height > 0
    assert picture.Type == 1  # a bitmap
    assert {"Width", "Height", "Handle"} <= set(dir(picture))
    assert preview.SavePictureToSafearray()[:2] == b"BM"


def test_reading_a_member_does_not_call_it():
    d = vantrel.M3DDescr()
    add = d.AddLEODescr
    assert len(d.LEODescrs) == 0
    add()
    assert len(d.LEODescrs) == 1


def test_an_object_is_true_whatever_its_members():
    assert vantrel.M3DDescr()
    assert vantrel.M3DDescr().LEODescrs  # an empty collection is still an object


def test_dir_lists_the_members_of_the_whole_interface_chain():
    names = dir(vantrel.M3DDescr())
    assert {"LEODescrs", "SaveSafeArray", "LeoIDs", "ImportFile"} <= set(names)
    assert "QueryInterface" not in names


def test_dispatch_needs_the_class_registered(registered):
    by_progid = vantrel.Dispatch("Palvio.M3DDescr")
    by_clsid = vantrel.Dispatch("{DECC9AB2-3180-4026-BC99-01B3CBF7656C}")
    m4d = vantrel.Dispatch("Palvio.M4DDescr.1")
    by_progid.AddLEODescr().Name = "through the registry"
    assert [leo.Name for leo in by_progid.LEODescrs] == ["through the registry"]
    assert len(by_clsid.LEODescrs) == 0
    assert len(m4d.DataItemDescrs) == 0


def test_dispatch_of_an_unknown_class_fails():
    with pytest.raises(vantrel.ComError) as progid:
        vantrel.Dispatch("Palvio.NoSuchClass")
    assert progid.value.hresult == 0x800401F3 and progid.value.name == "CO_E_CLASSSTRING"
    with pytest.raises(vantrel.ComError) as clsid:
        vantrel.Dispatch("{00000000-1111-2222-3333-444444444444}")
    assert clsid.value.hresult == 0x80040154  # REGDB_E_CLASSNOTREG
    with pytest.raises(vantrel.ComError) as malformed:
        vantrel.Dispatch("{DECC9AB2-3180")
    assert malformed.value.name == "CO_E_CLASSSTRING"
    with pytest.raises(TypeError):
        vantrel.Dispatch(None)


def test_composite_documents_work_the_same_way(tmp_path):
    m = vantrel.M4DDescr()
    item = m.AddDataItemDescr()
    item.Name = "Leg"
    item.Position = [1.0, 2.0, 3.0]
    out = str(tmp_path / "legs.m4d")
    m.SaveFile(out)
    again = vantrel.M4DDescr()
    again.LoadFile(out)
    assert [(i.Name, i.Position) for i in again.DataItemDescrs] == [("Leg", [1.0, 2.0, 3.0])]
    assert os.path.getsize(out) > 0
