// Loads and saves of the documents on a medium that fails at its N-th read,
// write, flush or size change, for every N a clean run makes: a load answers
// the medium's failure and leaves the document exactly as it was; a save
// answers the failure, never a success with something left out. Damaged
// content still loads leniently.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "model/document_test_support.h"
#include "model/model3d_descr.h"
#include "platform/memory/hglobal_lockbytes.h"
#include "platform/xml/xmldom.h"
#include "testing/failing_lock_bytes.h"

namespace {

using namespace doctest;
using vantrel::testing::FailingLockBytes;
using vantrel::testing::FailingStream;
using vantrel::testing::IoOperation;

constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kOpen = STGM_READ | STGM_SHARE_EXCLUSIVE;

// Each element by path, with its size and a digest of its bytes.
using Dump = std::map<std::string, std::string>;

Dump Digest(const std::map<std::string, std::vector<uint8_t>>& elements) {
  Dump dump;
  for (const auto& [path, bytes] : elements) {
    uint64_t hash = 1469598103934665603u;
    for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211u;
    dump[path] = std::to_string(bytes.size()) + " bytes, " + std::to_string(hash);
  }
  return dump;
}

const char* OperationName(IoOperation operation) {
  switch (operation) {
    case IoOperation::kRead:
      return "read";
    case IoOperation::kWrite:
      return "write";
    case IoOperation::kFlush:
      return "flush";
    case IoOperation::kSetSize:
      return "size change";
  }
  return "?";
}

ComPtr<ILockBytes> NewMemory() {
  ComPtr<ILockBytes> memory;
  EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, memory.put()), S_OK);
  return memory;
}

void AddPreview(CPreviewDataHolder& holder, int width, int height) {
  ComPtr<IStream> stream = ComPtr<IStream>::Adopt(StreamOver(Bmp(width, height, 10, 20, 30)));
  CPreviewData* added = nullptr;
  ASSERT_EQ(holder.AddPreviewFromStream(stream.get(), &added), S_OK);
}

void AddTexture(CModel3DDescrBase& doc, const char16_t* name, int side) {
  CTextureData* texture = doc.AddTexture();
  texture->GetPictureBytes() = Bmp(side, side, 1, 2, 3);
  texture->GetParams().Name = name;
  texture->GetParams().TextureID = GUID{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, uint8_t(side)}};
}

// Every kind of member: attributes, geometry, LEOs, transformation, textures
// (one with a preview), previews and, for a composite, data items with their
// own LEOs, textures and rotation limits. The file is larger than what the
// compound file reads at once, and holds streams of every size class, so
// that the load reads from the medium all along.
void FillShowcase(CModel3DDescr* doc, bool composite) {
  doc->SetAttribute(u"M3DName", u"Showcase");
  doc->SetAttribute(u"Maker", u"io faults");
  auto geometry = std::make_unique<GeometryBytes>();
  const std::string header = "PvoHuddleGeom";
  geometry->assign(header.begin(), header.end());
  geometry->resize(100000, 0x5A);
  doc->SetGeometry(std::move(geometry));
  CLightEmittingObjData* leo = doc->CreateLeoData();
  leo->size[0] = 1.5;
  for (const char16_t* name : {u"left", u"right"}) leo->AddRecord()->Name = name;
  doc->CreateTransformation()->position[1] = 2.25;
  AddTexture(*doc, u"wood", 80);
  AddTexture(*doc, u"steel", 4);
  AddPreview(*doc->GetTexture(0), 16, 16);
  AddPreview(*doc, 24, 24);
  AddPreview(*doc, 32, 8);
  if (!composite) return;
  for (const char16_t* name : {u"Chair", u"Lamp"}) {
    CDataItemDescr* item = doc->AddDataItem();
    item->SetM3DName(name);
    item->CreateLeoData()->AddRecord()->Name = u"bulb";
    item->CreateTransformation()->rotation[2] = 45;
    item->CreateRotateParams()->axes[1].bIsRotatable = 1;
    AddTexture(*item, name, 60);
  }
  doc->GetDataItem(0)->SetGeometry(std::make_unique<GeometryBytes>(*doc->GetGeometry()));
}

// What a document holds: every stream and class id a save of it writes, and
// its load issues.
template <class Document>
Dump DumpOf(Document& doc) {
  ComPtr<ILockBytes> memory = NewMemory();
  ComPtr<IStorage> root;
  EXPECT_EQ(StgCreateDocfileOnILockBytes(memory.get(), kCreate, 0, root.put()), S_OK);
  EXPECT_EQ(doc.SaveToStorage(root.get()), S_OK);
  Dump dump = Digest(Flatten(root.get()));
  if constexpr (requires { doc.GetLoadIssues(); }) {
    for (const LoadIssue& issue : doc.GetLoadIssues())
      dump["issue " + ToUtf8(issue.element)] = std::to_string(issue.hr);
  }
  return dump;
}

// The document saved on new memory, committed.
template <class Document>
ComPtr<ILockBytes> SavedOnMemory(Document& doc) {
  ComPtr<ILockBytes> memory = NewMemory();
  ComPtr<IStorage> root;
  EXPECT_EQ(StgCreateDocfileOnILockBytes(memory.get(), kCreate, 0, root.put()), S_OK);
  EXPECT_EQ(doc.SaveToStorage(root.get()), S_OK);
  EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  return memory;
}

// A document that already holds something, a load issue included, for a
// failed load to leave alone.
template <class Document>
void FillBefore(Document* doc) {
  Document source;
  source.SetAttribute(u"Old", u"yes");
  AddTexture(source, u"old", 2);
  if constexpr (requires { source.AddDataItem(); }) source.AddDataItem()->SetM3DName(u"Old item");
  ComPtr<ILockBytes> memory = SavedOnMemory(source);
  ComPtr<IStorage> root;
  ASSERT_EQ(
      StgOpenStorageOnILockBytes(memory.get(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, root.put()),
      S_OK);
  WriteStream(root.get(), u"TransformationData", {1, 2, 3});  // damaged: too short
  ASSERT_EQ(doc->LoadFromStorage(root.get()), S_OK);
  ASSERT_EQ(doc->GetLoadIssues().size(), 1u);
}

// A texture record with parameters, picture and a preview of its own.
void FillBefore(CTextureData* texture) {
  texture->GetParams().Name = u"old";
  texture->GetParams().Rho = 77;
  texture->GetPictureBytes() = Bmp(2, 2);
  AddPreview(*texture, 8, 8);
}

struct Fault {
  HRESULT failure;
  bool sticky;
};

// Failures of the medium and of memory, lasting and once.
const Fault kReadFaults[] = {{STG_E_READFAULT, true}, {E_OUTOFMEMORY, false}, {STG_E_INSUFFICIENTMEMORY, true}};
const Fault kWriteFaults[] = {{STG_E_MEDIUMFULL, true}, {STG_E_WRITEFAULT, false}, {E_OUTOFMEMORY, true}};

std::string Describe(IoOperation operation, unsigned n, unsigned of, Fault fault) {
  char hr[16];
  std::snprintf(hr, sizeof hr, "0x%08X", static_cast<unsigned>(fault.failure));
  return std::string(OperationName(operation)) + " " + std::to_string(n) + " of " + std::to_string(of) +
         " failing with " + hr + (fault.sticky ? " from then on" : " once");
}

struct LoadRun {
  HRESULT hr = E_FAIL;  // of the open, or of the load when the open succeeded
  unsigned reads = 0;
  unsigned writes = 0;
  Dump before, after;
};

// Fills a new target as FillBefore does, then opens what medium holds
// through a lock-bytes whose reads fail as told and loads it into the target.
template <class Document, class Load>
LoadRun LoadThrough(ILockBytes* medium, const Load& load, unsigned failAt, Fault fault) {
  LoadRun run;
  Document target;
  FillBefore(&target);
  run.before = DumpOf(target);
  ComPtr<FailingLockBytes> failing =
      FailingLockBytes::Create(medium, IoOperation::kRead, failAt, fault.failure, fault.sticky);
  {
    ComPtr<IStorage> root;
    run.hr = StgOpenStorageOnILockBytes(failing.get(), nullptr, kOpen, nullptr, 0, root.put());
    if (SUCCEEDED(run.hr)) run.hr = load(target, root.get());
  }
  run.reads = failing->Calls(IoOperation::kRead);
  run.writes = failing->Calls(IoOperation::kWrite);
  run.after = DumpOf(target);
  return run;
}

// Loads what medium holds with each read in turn failing; answers the
// number of reads of a clean load.
template <class Document, class Load>
unsigned ExpectEveryReadFaultFailsWhole(ILockBytes* medium, const Load& load, const Dump& expected) {
  const LoadRun clean = LoadThrough<Document>(medium, load, 0, {S_OK, true});
  EXPECT_EQ(clean.hr, S_OK);
  EXPECT_EQ(clean.after, expected);
  EXPECT_EQ(clean.writes, 0u) << "a load writes nothing";
  EXPECT_GT(clean.reads, 0u);
  for (const Fault& fault : kReadFaults) {
    for (unsigned n = 1; n <= clean.reads; ++n) {
      SCOPED_TRACE(Describe(IoOperation::kRead, n, clean.reads, fault));
      const LoadRun run = LoadThrough<Document>(medium, load, n, fault);
      if (!fault.sticky && run.hr == S_OK) {
        // A read that failed once and was made again: the load is whole.
        EXPECT_EQ(run.after, expected);
        continue;
      }
      EXPECT_EQ(run.hr, fault.failure);
      EXPECT_EQ(run.after, run.before);
    }
  }
  return clean.reads;
}

TEST(DocumentIoFaults, AReadFaultFailsTheLoadOfADocumentAndLeavesItAsItWas) {
  for (bool composite : {true, false}) {
    SCOPED_TRACE(composite ? "M4D" : "M3D");
    CModel3DDescr source;
    FillShowcase(&source, composite);
    ComPtr<ILockBytes> medium = SavedOnMemory(source);
    ExpectEveryReadFaultFailsWhole<CModel3DDescr>(
        medium.get(), [](CModel3DDescr& doc, IStorage* root) { return doc.LoadFromStorage(root); }, DumpOf(source));
  }
}

TEST(DocumentIoFaults, AReadFaultFailsTheLoadOfADataItemAndOfATexture) {
  CModel3DDescr composite;
  FillShowcase(&composite, true);
  CDataItemDescr& item = *composite.GetDataItem(0);
  ComPtr<ILockBytes> itemMedium = SavedOnMemory(item);
  ExpectEveryReadFaultFailsWhole<CDataItemDescr>(
      itemMedium.get(), [](CDataItemDescr& doc, IStorage* root) { return doc.LoadFromStorage(root); }, DumpOf(item));

  // A texture's load keeps its own previews and adds the stored ones.
  CTextureData& texture = *composite.GetTexture(0);
  ComPtr<ILockBytes> textureMedium = SavedOnMemory(texture);
  CTextureData expected;
  FillBefore(&expected);
  expected.GetParams() = texture.GetParams();
  expected.GetPictureBytes() = texture.GetPictureBytes();
  AddPreview(expected, 16, 16);
  ExpectEveryReadFaultFailsWhole<CTextureData>(
      textureMedium.get(), [](CTextureData& t, IStorage* root) { return t.LoadFromStorage(root); }, DumpOf(expected));
}

struct SaveRun {
  HRESULT hr = E_FAIL;
  unsigned calls = 0;  // of the operation, through the commit
  Dump reloaded;       // what the medium holds, read back, when the save succeeded
};

// Saves doc and commits onto new memory through a lock-bytes that fails as told.
template <class Document>
SaveRun SaveThrough(Document& doc, IoOperation operation, unsigned failAt, Fault fault) {
  SaveRun run;
  ComPtr<ILockBytes> memory = NewMemory();
  ComPtr<FailingLockBytes> failing =
      FailingLockBytes::Create(memory.get(), operation, failAt, fault.failure, fault.sticky);
  {
    ComPtr<IStorage> root;
    run.hr = StgCreateDocfileOnILockBytes(failing.get(), kCreate, 0, root.put());
    if (SUCCEEDED(run.hr)) run.hr = doc.SaveToStorage(root.get());
    if (SUCCEEDED(run.hr)) run.hr = root->Commit(STGC_DEFAULT);
    run.calls = failing->Calls(operation);
  }
  if (FAILED(run.hr)) return run;
  ComPtr<IStorage> root;
  EXPECT_EQ(StgOpenStorageOnILockBytes(memory.get(), nullptr, kOpen, nullptr, 0, root.put()), S_OK);
  Document back;
  EXPECT_EQ(back.LoadFromStorage(root.get()), S_OK);
  run.reloaded = DumpOf(back);
  return run;
}

// Saves doc with each write, flush and size change in turn failing; answers
// the clean run's count of each.
template <class Document>
std::vector<unsigned> ExpectEveryWriteFaultFailsTheSave(Document& doc) {
  const Dump expected = DumpOf(doc);
  std::vector<unsigned> counts;
  for (IoOperation operation : {IoOperation::kWrite, IoOperation::kFlush, IoOperation::kSetSize}) {
    const SaveRun clean = SaveThrough(doc, operation, 0, {S_OK, true});
    EXPECT_EQ(clean.hr, S_OK);
    EXPECT_EQ(clean.reloaded, expected);
    counts.push_back(clean.calls);
    for (const Fault& fault : kWriteFaults) {
      for (unsigned n = 1; n <= clean.calls; ++n) {
        SCOPED_TRACE(Describe(operation, n, clean.calls, fault));
        const SaveRun run = SaveThrough(doc, operation, n, fault);
        // A call that failed once may have been made again; a success is
        // never one with something left out.
        if (!fault.sticky && run.hr == S_OK)
          EXPECT_EQ(run.reloaded, expected);
        else
          EXPECT_EQ(run.hr, fault.failure);
      }
    }
  }
  return counts;
}

TEST(DocumentIoFaults, AWriteFlushOrSizeFaultFailsTheSaveOfEveryKindOfDocument) {
  for (bool composite : {true, false}) {
    SCOPED_TRACE(composite ? "M4D" : "M3D");
    CModel3DDescr doc;
    FillShowcase(&doc, composite);
    const std::vector<unsigned> counts = ExpectEveryWriteFaultFailsTheSave(doc);
    EXPECT_GT(counts[0], 3u);
    EXPECT_GT(counts[1], 0u);
  }
  CModel3DDescr composite;
  FillShowcase(&composite, true);
  SCOPED_TRACE("data item and texture");
  ExpectEveryWriteFaultFailsTheSave(*composite.GetDataItem(0));
  ExpectEveryWriteFaultFailsTheSave(*composite.GetTexture(0));
}

std::u16string XmlText(CModel3DDescr& doc) {
  ComPtr<IXMLDOMDocument> xml;
  EXPECT_EQ(CreateXMLDOMDocument(xml.put()), S_OK);
  ComPtr<IXMLDOMElement> written;
  EXPECT_EQ(doc.SaveToXml(xml.get(), xml.get(), written.put()), S_OK);
  BSTR text = nullptr;
  xml->get_xml(&text);
  std::u16string result = text ? std::u16string(text, SysStringLen(text)) : u"";
  SysFreeString(text);
  return result;
}

// The XML form in both directions with a medium that fails: a document read
// from XML saves whole or fails; a failed load leaves the XML written from
// the document as it was.
TEST(DocumentIoFaults, TheXmlFormMeetsAFailingMedium) {
  CModel3DDescr source;
  FillShowcase(&source, false);
  ComPtr<IXMLDOMDocument> xml;
  ASSERT_EQ(CreateXMLDOMDocument(xml.put()), S_OK);
  ComPtr<IXMLDOMElement> element;
  ASSERT_EQ(source.SaveToXml(xml.get(), xml.get(), element.put()), S_OK);
  CModel3DDescr fromXml;
  ASSERT_EQ(fromXml.LoadFromXml(element.get()), S_OK);
  ExpectEveryWriteFaultFailsTheSave(fromXml);

  // The first read after the open fails.
  ComPtr<ILockBytes> medium = SavedOnMemory(source);
  const std::u16string before = XmlText(fromXml);
  ComPtr<FailingLockBytes> counting = FailingLockBytes::Create(medium.get(), IoOperation::kRead);
  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorageOnILockBytes(counting.get(), nullptr, kOpen, nullptr, 0, root.put()), S_OK);
  root.reset();
  ComPtr<FailingLockBytes> failing = FailingLockBytes::Create(medium.get(), IoOperation::kRead,
                                                              counting->Calls(IoOperation::kRead) + 1, STG_E_READFAULT);
  ASSERT_EQ(StgOpenStorageOnILockBytes(failing.get(), nullptr, kOpen, nullptr, 0, root.put()), S_OK);
  EXPECT_EQ(fromXml.LoadFromStorage(root.get()), STG_E_READFAULT);
  EXPECT_EQ(XmlText(fromXml), before);
}

// A storage over another whose child storages of one name cannot list
// their elements: EnumElements answers the failure given.
class UnlistableStorage final : public ComObject<IStorage, IID_IStorage> {
 public:
  static ComPtr<IStorage> Over(IStorage* inner, const std::u16string& unlistable, HRESULT failure, bool fails) {
    return ComPtr<IStorage>::Adopt(new UnlistableStorage(inner, unlistable, failure, fails));
  }

  HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD r1, DWORD r2, IStream** out) override {
    return inner_->CreateStream(name, mode, r1, r2, out);
  }
  HRESULT OpenStream(const OLECHAR* name, void* r1, DWORD mode, DWORD r2, IStream** out) override {
    return inner_->OpenStream(name, r1, mode, r2, out);
  }
  HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD r1, DWORD r2, IStorage** out) override {
    return inner_->CreateStorage(name, mode, r1, r2, out);
  }
  HRESULT OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                      IStorage** out) override {
    ComPtr<IStorage> child;
    HRESULT hr = inner_->OpenStorage(name, priority, mode, exclude, reserved, child.put());
    *out = SUCCEEDED(hr) ? Over(child.get(), unlistable_, failure_, name == unlistable_).detach() : nullptr;
    return hr;
  }
  HRESULT CopyTo(DWORD count, const IID* iids, SNB names, IStorage* target) override {
    return inner_->CopyTo(count, iids, names, target);
  }
  HRESULT MoveElementTo(const OLECHAR* name, IStorage* target, const OLECHAR* newName, DWORD flags) override {
    return inner_->MoveElementTo(name, target, newName, flags);
  }
  HRESULT Commit(DWORD flags) override { return inner_->Commit(flags); }
  HRESULT Revert() override { return inner_->Revert(); }
  HRESULT EnumElements(DWORD r1, void* r2, DWORD r3, IEnumSTATSTG** out) override {
    if (!fails_) return inner_->EnumElements(r1, r2, r3, out);
    *out = nullptr;
    return failure_;
  }
  HRESULT DestroyElement(const OLECHAR* name) override { return inner_->DestroyElement(name); }
  HRESULT RenameElement(const OLECHAR* from, const OLECHAR* to) override { return inner_->RenameElement(from, to); }
  HRESULT SetElementTimes(const OLECHAR* name, const FILETIME* c, const FILETIME* a, const FILETIME* m) override {
    return inner_->SetElementTimes(name, c, a, m);
  }
  HRESULT SetClass(REFCLSID clsid) override { return inner_->SetClass(clsid); }
  HRESULT SetStateBits(DWORD bits, DWORD mask) override { return inner_->SetStateBits(bits, mask); }
  HRESULT Stat(STATSTG* stat, DWORD flags) override { return inner_->Stat(stat, flags); }

 private:
  UnlistableStorage(IStorage* inner, const std::u16string& unlistable, HRESULT failure, bool fails)
      : inner_(inner), unlistable_(unlistable), failure_(failure), fails_(fails) {}

  ComPtr<IStorage> inner_;
  std::u16string unlistable_;
  HRESULT failure_;
  bool fails_;
};

// A list whose storage cannot be enumerated: a want of memory fails the
// load and changes nothing; any other failure leaves the list out, noted.
TEST(DocumentIoFaults, AListThatCannotBeEnumeratedFailsTheLoadOrIsNoted) {
  CModel3DDescr source;
  FillShowcase(&source, true);
  ComPtr<ILockBytes> medium = SavedOnMemory(source);
  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorageOnILockBytes(medium.get(), nullptr, kOpen, nullptr, 0, root.put()), S_OK);
  const struct {
    const char16_t* storage;
    uint32_t (*count)(const CModel3DDescr&);
  } lists[] = {
      {u"TextureMan", [](const CModel3DDescr& d) { return d.GetTextureCount(); }},
      {u"DataItems", [](const CModel3DDescr& d) { return d.GetDataItemCount(); }},
      {u"Previews", [](const CModel3DDescr& d) { return d.GetPreviewCount(); }},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(ToUtf8(list.storage));
    CModel3DDescr doc;
    FillBefore(&doc);
    const Dump before = DumpOf(doc);
    ComPtr<IStorage> failing = UnlistableStorage::Over(root.get(), list.storage, E_OUTOFMEMORY, false);
    EXPECT_EQ(doc.LoadFromStorage(failing.get()), E_OUTOFMEMORY);
    EXPECT_EQ(DumpOf(doc), before);

    failing = UnlistableStorage::Over(root.get(), list.storage, STG_E_DOCFILECORRUPT, false);
    ASSERT_EQ(doc.LoadFromStorage(failing.get()), S_OK);
    EXPECT_EQ(list.count(doc), 0u);
    bool noted = false;
    for (const LoadIssue& issue : doc.GetLoadIssues())
      noted |= issue.element == std::u16string(list.storage) + u"/" && issue.hr == STG_E_DOCFILECORRUPT;
    EXPECT_TRUE(noted);
  }
}

}  // namespace
