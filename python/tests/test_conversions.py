# Python values to VARIANT and back, seen through members that keep them.
import pytest
import vantrel


def test_byte_arrays_round_trip_as_bytes():
    d = vantrel.M3DDescr()
    d.SetAttribute("Colour", "teal")
    data = d.SaveSafeArray()
    assert isinstance(data, bytes)
    assert data[:8] == bytes.fromhex("D0CF11E0A1B11AE1")  # a compound file
    for form in (data, bytearray(data)):
        again = vantrel.M3DDescr()
        again.LoadSafeArray(form)
        assert again.GetAttribute("Colour") == "teal"


@pytest.mark.parametrize("value, expected", [
    ((1, 2.5, -3), [1.0, 2.5, -3.0]),          # a tuple of int and float
    ([0, 0, 1e300], [0.0, 0.0, 1e300]),        # a list
    ([True, False, True], [-1.0, 0.0, -1.0]),  # VT_BOOL: VARIANT_TRUE is -1
])
def test_sequences_become_variant_arrays(value, expected):
    d = vantrel.M3DDescr()  # children answer only while their parent lives
    leo = d.AddLEODescr()
    leo.Position = value
    assert leo.Position == expected


def test_nested_sequences_and_bools_as_rotation_limits():
    m = vantrel.M4DDescr()
    item = m.AddDataItemDescr()
    assert item.Rotatable is False
    item.XAxisRotateParams = [True, -90.0, 90, 15.0, 0]
    assert item.XAxisRotateParams == [-1, -90.0, 90.0, 15.0, 0.0]
    assert item.Rotatable is True
    with pytest.raises(vantrel.ComError) as nested:
        item.YAxisRotateParams = [[1, 2], [3, 4]]
    assert nested.value.hresult == 0x80070057


def test_str_round_trips_outside_the_basic_plane():
    d = vantrel.M3DDescr()  # children answer only while their parent lives
    leo = d.AddLEODescr()
    for text in ("Lampe Ø 40 – Büro", "emoji 😀 and CJK 漢字"):
        leo.Name = text
        assert leo.Name == text
    with pytest.raises(vantrel.ComError) as empty:
        leo.Name = ""
    assert empty.value.hresult == 0x80070057  # an empty name is refused


def test_int_widths():
    d = vantrel.M3DDescr()
    d.AddLEODescr()
    # An index that fits in 32 bits reaches the member (and is outside the list).
    with pytest.raises(IndexError):
        d.RemoveLEODescrByIndex(2**31 - 1)
    # Beyond 32 bits it travels as VT_I8 and the coercion to long overflows.
    with pytest.raises(vantrel.ComError) as wide:
        d.RemoveLEODescrByIndex(2**40)
    assert wide.value.hresult == 0x8002000A and "'Index'" in str(wide.value)
    # Beyond 64 bits it has no VARIANT form at all.
    with pytest.raises(OverflowError, match="argument 1 of RemoveLEODescrByIndex"):
        d.RemoveLEODescrByIndex(2**70)
    assert len(d.LEODescrs) == 1


def test_none_is_empty_and_objects_pass_as_dispatch():
    d = vantrel.M3DDescr()
    leo = d.AddLEODescr()
    d.AddLEODescr()
    d.RemoveLEODescrByObject(leo)
    assert len(d.LEODescrs) == 1 and d.LEODescrs[0] != leo
    with pytest.raises(vantrel.ComError):
        d.RemoveLEODescrByObject(None)  # VT_EMPTY: no object to remove
    assert len(d.LEODescrs) == 1


def test_a_self_containing_list_is_refused():
    loop = [1.0, 2.0]
    loop.append(loop)
    with pytest.raises(ValueError, match="nested too deeply"):
        d = vantrel.M3DDescr()
        d.AddLEODescr().Position = loop
