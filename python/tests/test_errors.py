# Failures: ComError with the HRESULT, its name and the object's text;
# IndexError for an index outside a collection; argument errors by name.
import pytest
import vantrel


def test_an_index_outside_a_collection_is_an_index_error():
    d = vantrel.M3DDescr()
    leos = d.LEODescrs
    for index in (0, -1, 5):
        with pytest.raises(IndexError) as caught:
            leos[index]
        error = caught.value
        assert isinstance(error, vantrel.ComError)
        assert error.hresult == 0x80070585 and error.name == "ERROR_INVALID_INDEX"
    with pytest.raises(IndexError):
        vantrel.M3DDescr().RemoveLEODescrByIndex(0)


@pytest.mark.parametrize("path, hresult, name", [
    ("", 0x80070057, "E_INVALIDARG"),
])
def test_refused_calls_raise_com_error_with_the_members_result(path, hresult, name):
    with pytest.raises(vantrel.ComError) as caught:
        vantrel.M3DDescr().LoadFile(path)
    error = caught.value
    assert (error.hresult, error.name) == (hresult, name)
    assert f"0x{hresult:08X} ({name})" in str(error) and "LoadFile" in str(error)
    assert not isinstance(error, IndexError)


def test_a_missing_file_fails_the_load(tmp_path):
    with pytest.raises(vantrel.ComError) as caught:
        vantrel.M3DDescr().LoadFile(str(tmp_path / "missing.m3d"))
    assert caught.value.hresult & 0x80000000


def test_argument_errors_name_the_argument():
    d = vantrel.M3DDescr()
    with pytest.raises(vantrel.ComError) as mismatch:
        d.LoadFile([1, 2])
    assert mismatch.value.hresult == 0x80020005 and "argument 1 ('bstrFilename')" in str(mismatch.value)
    with pytest.raises(TypeError, match="argument 1 of LoadFile: object has no VARIANT form"):
        d.LoadFile(object())
    with pytest.raises(TypeError, match="argument 'pVal' of SetAttribute"):
        d.SetAttribute("x", pVal={1: 2})
    with pytest.raises(TypeError, match="SetAttribute has no argument named 'value'"):
        d.SetAttribute("x", value="y")
    with pytest.raises(vantrel.ComError) as count:
        d.LoadFile()
    assert count.value.hresult == 0x8002000E  # DISP_E_BADPARAMCOUNT


def test_setting_a_property_names_the_value():
    d = vantrel.M3DDescr()  # children answer only while their parent lives
    leo = d.AddLEODescr()
    with pytest.raises(TypeError, match="argument value of Name"):
        leo.Name = object()
    with pytest.raises(vantrel.ComError) as mismatch:
        leo.Name = [1, 2]
    assert mismatch.value.hresult == 0x80020005 and "argument 'value'" in str(mismatch.value)


def test_unknown_and_read_only_members():
    d = vantrel.M3DDescr()
    with pytest.raises(AttributeError, match="no member 'NoSuchMember'"):
        d.NoSuchMember
    with pytest.raises(AttributeError):
        d.NoSuchMember = 1
    with pytest.raises(vantrel.ComError) as read_only:
        d.Version = 3
    assert read_only.value.hresult == 0x80020003  # DISP_E_MEMBERNOTFOUND
    with pytest.raises(TypeError):
        len(d)  # a descriptor is no collection
    with pytest.raises(TypeError):
        iter(d)
