// A small host of the Vantrel library: creates an M3DDescr through the
// registry (CoCreateInstance), imports a 3DS file, prints what the document
// holds and saves it as an M3D file.
//
//   vantrel-host-example IN.3ds OUT.m3d
#include <cstdio>
#include <string>

#include "VantrelLib.h"
#include "platform/activation/activation.h"
#include "platform/com/hresult.h"

namespace {

// Drives the library through its COM interfaces: create the document object, import, print
// version, geometry type and texture names, then save. Each step needs the one before it, and a
// failed HRESULT in a main step ends the program with status 1. Command-line text becomes BSTRs on
// the way in, and names become plain characters on the way out.
std::u16string Wide(const char* text) {
  std::u16string wide;
  // Going through unsigned char keeps byte 0xE9 as 0x00E9; a signed char would extend it to
  // 0xFFE9.
  for (const char* p = text; *p; ++p) wide += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return wide;
}

// A null BSTR gives an empty string, and each code unit from 0x80 up becomes one question mark, so
// a surrogate pair prints as two.
std::string Narrow(BSTR text) {
  std::string narrow;
  for (UINT i = 0; text && i < SysStringLen(text); ++i) narrow += text[i] < 0x80 ? char(text[i]) : '?';
  return narrow;
}

int Fail(const char* what, HRESULT hr) {
  const char* name = HResultName(hr);
  std::fprintf(stderr, "%s failed: 0x%08X %s\n", what, static_cast<unsigned>(hr), name ? name : "");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IN.3ds OUT.m3d\n", argv[0]);
    return 2;
  }
  CoInitialize(nullptr);
  IM3DDescr3* descr = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_M3DDescr, nullptr, CLSCTX_INPROC_SERVER, IID_IM3DDescr3,
                                reinterpret_cast<void**>(&descr));
  if (FAILED(hr)) return Fail("CoCreateInstance", hr);

  // Paths are passed as BSTRs; this example takes ASCII paths.
  BSTR in = SysAllocString(Wide(argv[1]).c_str());
  hr = descr->ImportFile(in);
  SysFreeString(in);
  if (FAILED(hr)) return Fail("ImportFile", hr);

  LONG version = 0, geometryType = 0;
  descr->get_Version(&version);
  descr->get_GeometryType(&geometryType);
  std::printf("version: 0x%08X\ngeometry type: %d\n", static_cast<unsigned>(version), static_cast<int>(geometryType));

  IDispatch* textures = nullptr;
  hr = descr->get_TextureDescrs(&textures);
  if (FAILED(hr)) return Fail("TextureDescrs", hr);
  IStaticCollection* collection = nullptr;
  // If the interface is not available, collection stays null, count stays 0 and the loop below
  // never touches it.
  textures->QueryInterface(IID_IStaticCollection, reinterpret_cast<void**>(&collection));
  LONG count = 0;
  if (collection) collection->get_Count(&count);
  std::printf("textures: %d\n", static_cast<int>(count));
  for (LONG i = 0; i < count; ++i) {
    VARIANT index, item;
    VariantInit(&index);
    VariantInit(&item);
    index.vt = VT_I4;
    index.lVal = i;
    if (SUCCEEDED(collection->get_Item(index, &item)) && item.vt == VT_DISPATCH && item.pdispVal) {
      ITextureDescr* texture = nullptr;
      if (SUCCEEDED(item.pdispVal->QueryInterface(IID_ITextureDescr, reinterpret_cast<void**>(&texture)))) {
        BSTR name = nullptr;
        texture->get_Name(&name);
        std::printf("  %d: %s\n", static_cast<int>(i), Narrow(name).c_str());
        SysFreeString(name);
        texture->Release();
      }
    }
    // Drops the reference the item holds; the one from QueryInterface is separate and was released
    // above.
    VariantClear(&item);
  }
  if (collection) collection->Release();
  textures->Release();

  BSTR out = SysAllocString(Wide(argv[2]).c_str());
  hr = descr->SaveFile(out);
  SysFreeString(out);
  if (FAILED(hr)) return Fail("SaveFile", hr);
  std::printf("saved: %s\n", argv[2]);
  // The last interface pointer has to go before CoUninitialize shuts COM down for the thread.
  descr->Release();
  CoUninitialize();
  return 0;
}
