// Allocation failure at every allocation of the entry points a host calls:
// each answers S_OK or E_OUTOFMEMORY; a failed load leaves the object's
// document as it was, a failed save leaves the file as it was, and a run
// that succeeds gives the full result. Leaks of the failed runs show in the
// sanitizer build (LeakSanitizer), crashes anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <string_view>

#include <pthread.h>

#include "VantrelLib.h"
#include "automation/descriptor_test_support.h"
#include "automation/host_test_support.h"
#include "platform/imaging/test_images.h"
#include "platform/shell/code_page.h"
#include "platform/shell/last_error.h"
#include "platform/typelib/typelib.h"
#include "platform/xml/xmldom.h"
#include "testing/allocation_faults.h"

namespace {

using namespace vantrel::testing;
using View = std::vector<std::u16string>;

// The allocator itself: each form counts as one allocation however the
// allocator behind it is built, and fails in its own way.
TEST(AllocationFaults, EachFormCountsOnceAndFailsItsOwnWay) {
  static void* volatile sink;
  struct Form {
    const char* name;
    bool c;  // a C function
    bool (*fails)();
  } forms[] = {
      {"new", false, [] { try { sink = new int(1); delete static_cast<int*>(sink); return false; } catch (const std::bad_alloc&) { return true; } }},
      {"new[]", false, [] { try { sink = new int[3]; delete[] static_cast<int*>(sink); return false; } catch (const std::bad_alloc&) { return true; } }},
      {"nothrow new", false, [] { sink = new (std::nothrow) int(1); delete static_cast<int*>(sink); return !sink; }},
      {"nothrow new[]", false, [] { sink = new (std::nothrow) int[3]; delete[] static_cast<int*>(sink); return !sink; }},
      {"aligned new", false, [] {
         struct alignas(64) Line { char bytes[64]; };
         try { sink = new Line; delete static_cast<Line*>(sink); return false; } catch (const std::bad_alloc&) { return true; } }},
      {"malloc", true, [] { sink = std::malloc(24); std::free(sink); return !sink; }},
      {"calloc", true, [] { sink = std::calloc(3, 8); std::free(sink); return !sink; }},
      {"realloc", true, [] {
         void* block = std::malloc(8);
         if (!block) return false;
         sink = std::realloc(block, 4096);
         std::free(sink ? sink : block);
         return !sink; }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    const bool counts = !form.c || CAllocationFailsToo();
    bool failedItsOwnWay = false;
    const unsigned long allocations = ForEveryAllocation(
        [&] { return form.fails() ? E_OUTOFMEMORY : S_OK; },
        [&](const AllocationRun& run) {
          if (run.injected) failedItsOwnWay = run.result == E_OUTOFMEMORY;
          ExpectOutOfMemoryOrSuccess(run);
        });
    // realloc's own malloc comes first and is not this form's failure.
    const unsigned long own = std::string(form.name) == "realloc" ? 2 : 1;
    EXPECT_EQ(allocations, counts ? own : 0);
    EXPECT_EQ(failedItsOwnWay, counts);
  }
}

class AllocationInjectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterWithCommand(VANTREL_MODULE_FILE); }

  // A one-body document with something in every list: SAT geometry, two
  // LEOs, a texture with its picture and preview, a preview, attributes.
  static ComPtr<IDispatch> FullM3D() {
    ComPtr<IDispatch> object = CreateByProgId(u"Palvio.M3DDescr");
    CModel3DDescr document;
    SetGeometry(document, kSatHeader + "LES_Attribute-pvo-attrib a b c d 12 #\n");
    EXPECT_EQ(Call(object.get(), u"LoadSafeArray", {BytesOf(document)}), S_OK);
    Fill(object.get());
    return object;
  }

  // A composite with two data items, each with a LEO and a texture, and a
  // preview of its own.
  static ComPtr<IDispatch> FullM4D() {
    ComPtr<IDispatch> object = CreateByProgId(u"Palvio.M4DDescr");
    EXPECT_EQ(Call(object.get(), u"SetAttribute", {Var::Str(u"Maker"), Var::Str(u"Vantrel")}), S_OK);
    for (const char16_t* name : {u"table", u"lamp"}) {
      ComPtr<IDispatch> item = CallForObject(object.get(), u"AddDataItemDescr");
      EXPECT_EQ(Put(item.get(), u"Name", Var::Str(name)), S_OK);
      EXPECT_EQ(Put(item.get(), u"Position", Var::Doubles({1, 2, 3})), S_OK);
      Fill(item.get());
    }
    ComPtr<IDispatch> preview = CallForObject(object.get(), u"AddPreview");
    EXPECT_EQ(Call(preview.get(), u"ImportFile", {Var::Str(SolidBmpFile(8, 8, 0x00FF00))}), S_OK);
    return object;
  }

  // Attributes, LEOs, a texture and a preview of a body (document or item).
  static void Fill(IDispatch* body) {
    EXPECT_EQ(Call(body, u"SetAttribute", {Var::Str(u"Maker"), Var::Str(u"Vantrel")}), S_OK);
    EXPECT_EQ(Put(body, u"Size", Var::Doubles({1, 2, 3})), S_OK);
    for (const char16_t* name : {u"first", u"second"}) {
      ComPtr<IDispatch> leo = CallForObject(body, u"AddLEODescr");
      EXPECT_EQ(Put(leo.get(), u"Name", Var::Str(name)), S_OK);
      EXPECT_EQ(Put(leo.get(), u"Position", Var::Doubles({4, 5, 6})), S_OK);
    }
    ComPtr<IDispatch> texture = CallForObject(body, u"AddTextureDescr");
    EXPECT_EQ(Call(texture.get(), u"ImportFile", {Var::Str(SolidBmpFile(4, 4, 0x102030))}), S_OK);
    EXPECT_EQ(Put(texture.get(), u"Name", Var::Str(u"wood")), S_OK);
    Var previews;
    if (SUCCEEDED(Get(body, u"Previews", &previews))) {
      ComPtr<IDispatch> preview = CallForObject(body, u"AddPreview");
      EXPECT_EQ(Call(preview.get(), u"ImportFile", {Var::Str(SolidBmpFile(4, 4, 0xFFFFFF))}), S_OK);
    }
  }

  static Var SavedBytes(IDispatch* object) {
    Var bytes;
    EXPECT_EQ(Call(object, u"SaveSafeArray", {}, &bytes), S_OK);
    return bytes;
  }

  static View ViewOf(IDispatch* object, bool composite) {
    return composite ? HostView::OfM4D(object) : HostView::OfM3D(object);
  }

  // A descriptor with one LEO only: what a failed load must leave.
  static ComPtr<IDispatch> Small(const char16_t* progId) {
    ComPtr<IDispatch> object = CreateByProgId(progId);
    EXPECT_EQ(Call(object.get(), u"SetAttribute", {Var::Str(u"Before"), Var::Str(u"yes")}), S_OK);
    return object;
  }
};

struct Kind {
  const char* name;
  const char16_t* progId;
  bool composite;
  const char* extension;
};
constexpr Kind kKinds[] = {{"M3D", u"Palvio.M3DDescr", false, ".m3d"}, {"M4D", u"Palvio.M4DDescr", true, ".m4d"}};

// LoadFile and LoadSafeArray: a failed load leaves the document and its
// children as they were, a successful one gives the whole document.
TEST_F(AllocationInjectionTest, LoadsFailWholeOrGiveTheWholeDocument) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    ComPtr<IDispatch> full = kind.composite ? FullM4D() : FullM3D();
    Var bytes;
    ASSERT_EQ(Call(full.get(), u"SaveSafeArray", {}, &bytes), S_OK);
    const std::u16string path = FromUtf8(ScratchPath(kind.extension).string());
    ASSERT_EQ(Call(full.get(), u"SaveFile", {Var::Str(path)}), S_OK);

    struct Load {
      const char16_t* member;
      Var argument;
    } loads[] = {{u"LoadSafeArray", bytes}, {u"LoadFile", Var::Str(path)}};
    for (const Load& load : loads) {
      SCOPED_TRACE(ToUtf8(load.member));
      ComPtr<IDispatch> reference = Small(kind.progId);
      ASSERT_EQ(Call(reference.get(), load.member, {load.argument}), S_OK);
      const View expected = ViewOf(reference.get(), kind.composite);
      ComPtr<IDispatch> object = Small(kind.progId);
      const View before = ViewOf(object.get(), kind.composite);
      ComPtr<IM3DDescr3> m3d;
      ComPtr<IM4DDescr2> m4d;
      if (kind.composite)
        ASSERT_EQ(object.As(IID_IM4DDescr2, &m4d), S_OK);
      else
        ASSERT_EQ(object.As(IID_IM3DDescr3, &m3d), S_OK);
      BSTR name = SysAllocString(path.c_str());
      VARIANT argument = *load.argument;
      const bool file = std::u16string(load.member) == u"LoadFile";
      const unsigned long allocations = ForEveryAllocation(
          [&]() -> HRESULT {
            if (kind.composite) return file ? m4d->LoadFile(name) : m4d->LoadSafeArray(&argument);
            return file ? m3d->LoadFile(name) : m3d->LoadSafeArray(&argument);
          },
          [&](const AllocationRun& run) {
            ExpectOutOfMemoryOrSuccess(run);
            EXPECT_EQ(ViewOf(object.get(), kind.composite), run.result == S_OK ? expected : before);
          },
          [&] {
            // Back to the small document after a load that succeeded.
            if (CountOf(object.get(), u"Previews") != 0) object = Small(kind.progId);
            if (kind.composite)
              ASSERT_EQ(object.As(IID_IM4DDescr2, &m4d), S_OK);
            else
              ASSERT_EQ(object.As(IID_IM3DDescr3, &m3d), S_OK);
          });
      SysFreeString(name);
      RecordProperty(std::string(kind.name) + ToUtf8(load.member), std::to_string(allocations));
      std::printf("%s %s: %lu allocations\n", kind.name, ToUtf8(load.member).c_str(), allocations);
    }
  }
}

// SaveFile and SaveSafeArray: a failed save leaves the file that was there
// as it was, with nothing beside it, and gives no bytes; a successful one
// writes the whole document.
TEST_F(AllocationInjectionTest, SavesFailWholeAndKeepTheOldFile) {
  namespace fs = std::filesystem;
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    ComPtr<IDispatch> full = kind.composite ? FullM4D() : FullM3D();
    const fs::path folder = ScratchPath();
    fs::create_directories(folder);
    const fs::path path = folder / (std::string("body") + kind.extension);
    const std::u16string name = FromUtf8(path.string());
    // What a complete save gives, read back the way the runs are.
    ASSERT_EQ(Call(full.get(), u"SaveFile", {Var::Str(name)}), S_OK);
    ComPtr<IDispatch> reference = CreateByProgId(kind.progId);
    ASSERT_EQ(Call(reference.get(), u"LoadFile", {Var::Str(name)}), S_OK);
    const View expected = ViewOf(reference.get(), kind.composite);
    ASSERT_EQ(Call(Small(kind.progId).get(), u"SaveFile", {Var::Str(name)}), S_OK);
    const std::vector<uint8_t> old = ReadFileBytes(path);

    ComPtr<IM3DDescr3> m3d;
    ComPtr<IM4DDescr2> m4d;
    if (kind.composite)
      ASSERT_EQ(full.As(IID_IM4DDescr2, &m4d), S_OK);
    else
      ASSERT_EQ(full.As(IID_IM3DDescr3, &m3d), S_OK);
    BSTR target = SysAllocString(name.c_str());
    const unsigned long fileAllocations = ForEveryAllocation(
        [&] { return kind.composite ? m4d->SaveFile(target) : m3d->SaveFile(target); },
        [&](const AllocationRun& run) {
          ExpectOutOfMemoryOrSuccess(run);
          EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
          if (FAILED(run.result)) {
            EXPECT_EQ(ReadFileBytes(path), old);
            return;
          }
          ComPtr<IDispatch> saved = CreateByProgId(kind.progId);
          EXPECT_EQ(Call(saved.get(), u"LoadFile", {Var::Str(name)}), S_OK);
          EXPECT_EQ(ViewOf(saved.get(), kind.composite), expected);
        },
        [&] { WriteFileBytes(path, old); });
    SysFreeString(target);

    ComPtr<IDispatch> fromBytes = CreateByProgId(kind.progId);
    ASSERT_EQ(Call(fromBytes.get(), u"LoadSafeArray", {SavedBytes(full.get())}), S_OK);
    const View bytesExpected = ViewOf(fromBytes.get(), kind.composite);
    VARIANT bytes;
    VariantInit(&bytes);
    const unsigned long arrayAllocations = ForEveryAllocation(
        [&] { return kind.composite ? m4d->SaveSafeArray(&bytes) : m3d->SaveSafeArray(&bytes); },
        [&](const AllocationRun& run) {
          // A byte array that cannot be made answers E_FAIL.
          if (!run.injected || run.result != E_FAIL) ExpectOutOfMemoryOrSuccess(run);
          if (FAILED(run.result)) {
            EXPECT_EQ(bytes.vt, VT_EMPTY);
            return;
          }
          ComPtr<IDispatch> saved = CreateByProgId(kind.progId);
          Var copy;
          VariantCopy(copy.get(), &bytes);
          EXPECT_EQ(Call(saved.get(), u"LoadSafeArray", {copy}), S_OK);
          EXPECT_EQ(ViewOf(saved.get(), kind.composite), bytesExpected);
        },
        [&] { VariantClear(&bytes); });
    VariantClear(&bytes);
    std::printf("%s SaveFile: %lu allocations, SaveSafeArray: %lu\n", kind.name, fileAllocations, arrayAllocations);
  }
}

// The XML form: an export gives the whole text or fails, an import reads the
// whole form or fails.
TEST_F(AllocationInjectionTest, XmlFormIsWrittenAndReadWhole) {
  ComPtr<IDispatch> full = FullM3D();
  const std::u16string path = FromUtf8(ScratchPath(".m3d").string());
  ASSERT_EQ(Call(full.get(), u"SaveFile", {Var::Str(path)}), S_OK);
  CModel3DDescr document;
  ASSERT_EQ(document.LoadFromFile(path.c_str()), S_OK);

  std::u16string text;
  auto exportXml = [&](CModel3DDescr& from) -> HRESULT {
    ComPtr<IXMLDOMDocument> xml;
    HRESULT hr = CreateXMLDOMDocument(xml.put());
    if (FAILED(hr)) return hr;
    ComPtr<IXMLDOMElement> element;
    if (FAILED(hr = from.SaveToXml(xml.get(), xml.get(), element.put()))) return hr;
    BSTR written = nullptr;
    if (FAILED(hr = xml->get_xml(&written))) return hr;
    text.assign(written, SysStringLen(written));
    SysFreeString(written);
    return S_OK;
  };
  ASSERT_EQ(exportXml(document), S_OK);
  const std::u16string expected = text;
  text.reserve(expected.size() * 2);  // the copy is the test's, not the export's, allocation
  const unsigned long exported = ForEveryAllocation(
      [&] { return exportXml(document); },
      [&](const AllocationRun& run) {
        ExpectOutOfMemoryOrSuccess(run);
        if (run.result == S_OK) {
          EXPECT_EQ(text, expected);
        }
      },
      [&] { text.clear(); });

  BSTR source = SysAllocString(expected.c_str());
  // What a complete import gives, written out again.
  std::u16string reimported;
  {
    ComPtr<IXMLDOMDocument> xml;
    ASSERT_EQ(CreateXMLDOMDocument(xml.put()), S_OK);
    VARIANT_BOOL parsed = VARIANT_FALSE;
    ASSERT_EQ(xml->loadXML(source, &parsed), S_OK);
    ComPtr<IXMLDOMElement> root;
    ASSERT_EQ(xml->get_documentElement(root.put()), S_OK);
    CModel3DDescr once;
    ASSERT_EQ(once.LoadFromXml(root.get()), S_OK);
    ASSERT_EQ(exportXml(once), S_OK);
    reimported = text;
  }
  CModel3DDescr imported;
  const unsigned long importedAllocations = ForEveryAllocation(
      [&]() -> HRESULT {
        ComPtr<IXMLDOMDocument> xml;
        HRESULT hr = CreateXMLDOMDocument(xml.put());
        if (FAILED(hr)) return hr;
        VARIANT_BOOL parsed = VARIANT_FALSE;
        if (FAILED(hr = xml->loadXML(source, &parsed))) return hr;
        if (parsed != VARIANT_TRUE) return E_FAIL;
        ComPtr<IXMLDOMElement> root;
        if (FAILED(hr = xml->get_documentElement(root.put()))) return hr;
        return imported.LoadFromXml(root.get());
      },
      [&](const AllocationRun& run) {
        ExpectOutOfMemoryOrSuccess(run);
        if (run.result != S_OK) return;
        ASSERT_EQ(exportXml(imported), S_OK);
        EXPECT_EQ(text, reimported);
      });
  SysFreeString(source);
  std::printf("XML export: %lu allocations, import: %lu\n", exported, importedAllocations);
}

// Picture import into a texture: a JPEG and a TIFF of 16 x 16 pixels. The
// import works on the texture in place: a failed one answers E_OUTOFMEMORY,
// a successful one gives what an import without failure gives.
TEST_F(AllocationInjectionTest, TextureImportsAnswerOutOfMemoryOrTakeThePicture) {
  using vantrel::imaging::Image;
  const Image image = vantrel::imaging::testing::MakeImage(16, 16, [](uint32_t x, uint32_t y) { return (x * 16) << 16 | (y * 16) << 8 | 0x40; });
  std::vector<uint8_t> jpeg, tiff;
  ASSERT_EQ(vantrel::imaging::EncodeJpeg(image, 90, &jpeg), S_OK);
  ASSERT_EQ(vantrel::imaging::EncodeTiff(image, &tiff), S_OK);
  for (const auto& [name, bytes] : {std::pair{".jpg", jpeg}, std::pair{".tif", tiff}}) {
    SCOPED_TRACE(name);
    const auto file = ScratchPath(name);
    WriteFileBytes(file, bytes);
    const std::u16string path = FromUtf8(file.string());

    ComPtr<IDispatch> reference = CreateByProgId(u"Palvio.M3DDescr");
    ComPtr<IDispatch> texture = CallForObject(reference.get(), u"AddTextureDescr");
    ASSERT_EQ(Call(texture.get(), u"ImportFile", {Var::Str(path)}), S_OK);
    const View expected = HostView::OfM3D(reference.get());

    ComPtr<IDispatch> object = CreateByProgId(u"Palvio.M3DDescr");
    ComPtr<ITextureDescr> target;
    ASSERT_EQ(CallForObject(object.get(), u"AddTextureDescr").As(IID_ITextureDescr, &target), S_OK);
    BSTR name16 = SysAllocString(path.c_str());
    // libtiff 4.5 crashes when a realloc fails while it reads a directory.
    std::optional<OnlyOperatorNewFails> sparingLibtiff;
    if (std::string(name) == ".tif") sparingLibtiff.emplace();
    const unsigned long allocations = ForEveryAllocation(
        [&] { return target->ImportFile(name16); },
        [&](const AllocationRun& run) {
          ExpectOutOfMemoryOrSuccess(run);
          if (run.result != S_OK) return;
          const View after = HostView::OfM3D(object.get());
          // The texture id is the texture's own.
          View mine = expected;
          for (size_t i = 0; i < mine.size() && i < after.size(); ++i)
            if (mine[i].rfind(u"TextureID=", 0) == 0) mine[i] = after[i];
          EXPECT_EQ(after, mine);
        });
    SysFreeString(name16);
    std::printf("texture import %s: %lu allocations\n", name, allocations);
  }
}

// ImportFile of the example 3DS scene into a one-body and a composite
// document. An import works on the document in place: a failed one may have
// added records, but answers E_OUTOFMEMORY and keeps what was there.
TEST_F(AllocationInjectionTest, SceneImportSucceedsWholeOrAnswersOutOfMemory) {
  const std::u16string scene = FromUtf8(SourcePath("examples/table.3ds").string());
  // Texture ids are made anew by each import.
  auto withoutIds = [](View view) {
    for (std::u16string& line : view)
      if (line.rfind(u"TextureID=", 0) == 0 || line.rfind(u"UsedTextures=", 0) == 0) line.resize(line.find(u'='));
    return view;
  };
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    ComPtr<IDispatch> reference = Small(kind.progId);
    ASSERT_EQ(Call(reference.get(), u"ImportFile", {Var::Str(scene)}), S_OK);
    const View expected = withoutIds(ViewOf(reference.get(), kind.composite));

    ComPtr<IDispatch> object;
    ComPtr<IM3DDescr> m3d;
    ComPtr<IM4DDescr> m4d;
    BSTR name = SysAllocString(scene.c_str());
    const unsigned long allocations = ForEveryAllocation(
        [&] { return kind.composite ? m4d->ImportFile(name) : m3d->ImportFile(name); },
        [&](const AllocationRun& run) {
          ExpectOutOfMemoryOrSuccess(run);
          const View after = ViewOf(object.get(), kind.composite);
          if (run.result == S_OK) {
            EXPECT_EQ(withoutIds(after), expected);
          } else {
            EXPECT_NE(std::find(after.begin(), after.end(), u"@Before=yes"), after.end());
          }
        },
        [&] {
          object = Small(kind.progId);
          if (kind.composite)
            ASSERT_EQ(object.As(IID_IM4DDescr, &m4d), S_OK);
          else
            ASSERT_EQ(object.As(IID_IM3DDescr, &m3d), S_OK);
        });
    SysFreeString(name);
    std::printf("%s 3DS import: %lu allocations\n", kind.name, allocations);
  }
}

// LoadTypeLib of the library's type library file, and a look at one of its
// interfaces.
TEST_F(AllocationInjectionTest, TypeLibraryLoadsWholeOrNotAtAll) {
  const std::u16string path = FromUtf8(VANTREL_BINARY_DIR "/generated/VantrelLib.tlb");
  ITypeLib* lib = nullptr;
  const unsigned long allocations = ForEveryAllocation(
      [&]() -> HRESULT {
        HRESULT hr = LoadTypeLib(path.c_str(), &lib);
        if (FAILED(hr)) return hr;
        ITypeInfo* info = nullptr;
        if (FAILED(hr = lib->GetTypeInfoOfGuid(IID_IM3DDescr3, &info))) return hr;
        TYPEATTR* attr = nullptr;
        hr = info->GetTypeAttr(&attr);
        if (SUCCEEDED(hr)) info->ReleaseTypeAttr(attr);
        info->Release();
        return hr;
      },
      [&](const AllocationRun& run) {
        ExpectOutOfMemoryOrSuccess(run);
        if (FAILED(run.result) && run.result != E_OUTOFMEMORY) return;
        if (lib) lib->Release();
        lib = nullptr;
      });
  if (lib) lib->Release();
  std::printf("LoadTypeLib: %lu allocations\n", allocations);
}

// Late-bound calls through IDispatch::Invoke, arguments coerced by the type
// information: a failed call changes nothing.
TEST_F(AllocationInjectionTest, LateBoundCallsChangeAllOrNothing) {
  ComPtr<IDispatch> object = FullM3D();
  // The arguments are made before the runs: their copies are the test's.
  std::u16string setName = u"SetAttribute", sizeName = u"Size", attributesName = u"Attributes";
  Var key = Var::Str(u"Maker"), value = Var::Str(u"Other"), size = Var::Doubles({7, 8, 9});
  struct Case {
    const char* what;
    std::u16string* member;
    WORD flags;
    std::vector<VARIANT> arguments;  // in reverse order, as DISPPARAMS takes them
  } cases[] = {
      {"SetAttribute", &setName, DISPATCH_METHOD, {*value, *key}},
      {"put Size", &sizeName, DISPATCH_PROPERTYPUT, {*size}},
      {"get Attributes", &attributesName, DISPATCH_PROPERTYGET, {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const View before = HostView::OfM3D(object.get());
    LPOLESTR names[] = {c.member->data()};
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{c.arguments.data(), nullptr, static_cast<UINT>(c.arguments.size()), 0};
    if (c.flags & DISPATCH_PROPERTYPUT) {
      params.rgdispidNamedArgs = &putId;
      params.cNamedArgs = 1;
    }
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception{};
    View changed;
    const unsigned long allocations = ForEveryAllocation(
        [&]() -> HRESULT {
          DISPID id = 0;
          HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
          if (FAILED(hr)) return hr;
          UINT argError = 0;
          hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, c.flags, &params, &result, &exception, &argError);
          return hr == DISP_E_EXCEPTION ? exception.scode : hr;
        },
        [&](const AllocationRun& run) {
          ExpectOutOfMemoryOrSuccess(run);
          if (c.flags == DISPATCH_PROPERTYGET) {
            EXPECT_EQ(result.vt, run.result == S_OK ? VT_ARRAY | VT_BSTR : VT_EMPTY);
          }
          const View after = HostView::OfM3D(object.get());
          if (run.result != S_OK) {
            EXPECT_EQ(after, before);
          } else if (changed.empty()) {
            changed = after;
          } else {
            EXPECT_EQ(after, changed);
          }
        },
        [&] {
          VariantClear(&result);
          SysFreeString(exception.bstrSource);
          SysFreeString(exception.bstrDescription);
          SysFreeString(exception.bstrHelpFile);
          exception = EXCEPINFO{};
          // Each run starts from the document as it was.
          if (HostView::OfM3D(object.get()) != before) {
            ASSERT_EQ(Call(object.get(), u"SetAttribute", {key, Var::Str(u"Vantrel")}), S_OK);
            ASSERT_EQ(Put(object.get(), u"Size", Var::Doubles({1, 2, 3})), S_OK);
          }
        });
    VariantClear(&result);
    std::printf("Invoke %s: %lu allocations\n", c.what, allocations);
  }
}

// A code-page conversion on a thread of its own, whose converter cache is
// made under the failure: the text, or 0 with ERROR_NOT_ENOUGH_MEMORY as the
// last error (the C library would end the process if the cache were a
// thread_local object whose destructor it could not note).
TEST_F(AllocationInjectionTest, CodePageConversionsAnswerTheirLastError) {
  struct Conversion {
    HRESULT result = E_FAIL;
    static void* Run(void* self) {
      auto* conversion = static_cast<Conversion*>(self);
      char16_t out[8] = {};
      const int units = MultiByteToWideChar(1252, 0, "caf\xe9", 4, reinterpret_cast<LPWSTR>(out), 8);
      if (units == 4 && std::u16string_view(out, 4) == u"caf\u00e9")
        conversion->result = S_OK;
      else if (units == 0 && GetLastError() == ERROR_NOT_ENOUGH_MEMORY)
        conversion->result = E_OUTOFMEMORY;
      return nullptr;
    }
  };
  // The C library's iconv_open answers a converter it could not load for
  // want of memory as one it lacks: only operator new fails here.
  OnlyOperatorNewFails newOnly;
  const unsigned long allocations = ForEveryAllocation(
      []() -> HRESULT {
        Conversion conversion;
        pthread_t thread;
        if (pthread_create(&thread, nullptr, &Conversion::Run, &conversion) != 0) return E_OUTOFMEMORY;
        pthread_join(thread, nullptr);
        return conversion.result;
      },
      [](const AllocationRun& run) { ExpectOutOfMemoryOrSuccess(run); });
  std::printf("code page conversion: %lu allocations\n", allocations);
}

}  // namespace
