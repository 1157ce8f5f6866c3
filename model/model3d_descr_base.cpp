/*
 * Loads and saves a one-body document as named members of a storage, with the format version kept
 * as text among the attributes. A load runs on a new, empty document and swaps its content in at
 * the end, so a failure on the way leaves this document untouched. Attributes must be read before
 * the other members, because the version found there decides the layout of the LEO records. A save
 * writes the members in turn and the class id last; for a file, the result takes effect only with
 * the final commit.
 */
#include "model/model3d_descr_base.h"

#include <cstdio>

#include "platform/cfb/storage_api.h"
#include "platform/com/guarded_call.h"
#include "platform/shell/last_error.h"
#include "platform/shell/path_functions.h"

namespace {

bool IsHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// Expects a character that IsHexDigit accepts. The comparisons rest on the code order of digits,
// then capitals, then small letters, so 'B' fails the first two tests and gives 11.
unsigned HexValue(char16_t c) {
  if (c <= u'9') return c - u'0';
  if (c >= u'a') return c - u'a' + 10;
  return c - u'A' + 10;
}

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The text as wcstoul reads it with base 16: leading white space, an optional
// sign and "0x", the hexadecimal digits up to the first other character.
// Values beyond 32 bits saturate, as wcstoul's do.
uint32_t ParseHex(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // The prefix is skipped only when a hexadecimal digit follows. In "0x" or "0xZ" the zero itself
  // is the number, and parsing stops at the x with 0.
  if (i + 2 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') && IsHexDigit(text[i + 2]))
    i += 2;
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && IsHexDigit(text[i]); ++i) {
    value = value * 16 + HexValue(text[i]);
    // Clamping at each step keeps a long run of digits from wrapping the 64-bit value; the flag
    // remembers that the limit was passed.
    if (value > 0xFFFFFFFFu) overflow = true, value = 0xFFFFFFFFu;
  }
  if (overflow) return 0xFFFFFFFFu;
  uint32_t result = static_cast<uint32_t>(value);
  // A minus sign negates modulo 2^32, so "-1" gives 0xFFFFFFFF. A saturated value has already
  // returned above, whatever its sign.
  return negative ? 0u - result : result;
}

std::u16string Widen(const char* text) {
  std::u16string result;
  // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended to 0xFF80
  // and up.
  for (; *text; ++text) result.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
  return result;
}

// "%.8X", the form of the "Version" attribute.
std::u16string VersionText(uint32_t version) {
  char text[16];
  // Eight digits and the terminator take 9 of the 16 places. 0x00020000 becomes "00020000", which
  // ParseHex turns back into the same number.
  std::snprintf(text, sizeof text, "%.8X", version);
  return Widen(text);
}

}  // namespace

CModel3DDescrBase::CModel3DDescrBase() { SetVersion(kVersion2); }

CModel3DDescrBase::~CModel3DDescrBase() = default;

// The attribute is the only place the version is held, so editing the attribute store changes it
// too. A missing, empty or non-hexadecimal text reads as 0.
uint32_t CModel3DDescrBase::GetVersion() const { return ParseHex(GetAttribute(kVersionAttribute)); }

void CModel3DDescrBase::SetVersion(uint32_t version) { SetAttribute(kVersionAttribute, VersionText(version)); }

// A missing attribute and one stored with an empty value give the same answer; GetAttributeNames
// tells them apart.
std::u16string CModel3DDescrBase::GetAttribute(const std::u16string& name) const {
  auto it = attributes_.find(name);
  return it == attributes_.end() ? std::u16string() : it->second;
}

std::vector<std::u16string> CModel3DDescrBase::GetAttributeNames() const {
  std::vector<std::u16string> names;
  names.reserve(attributes_.size());
  for (const auto& entry : attributes_) names.push_back(entry.first);
  return names;
}

// Replaces any LEO data already there, which ends the life of pointers got from GetLeoData.
CLightEmittingObjData* CModel3DDescrBase::CreateLeoData() {
  leo_ = std::make_unique<CLightEmittingObjData>();
  return leo_.get();
}

TransformationData* CModel3DDescrBase::CreateTransformation(const TransformationData* copy) {
  // The new object is complete before the old one is released, so copy may point to this
  // document's own transformation.
  transformation_ = copy ? std::make_unique<TransformationData>(*copy) : std::make_unique<TransformationData>();
  return transformation_.get();
}

CTextureData* CModel3DDescrBase::AddTexture() {
  textures_.push_back(std::make_unique<CTextureData>());
  return textures_.back().get();
}

// The index must be below GetTextureCount. Textures after it move down by one and are saved under
// the lower number.
void CModel3DDescrBase::RemoveTexture(uint32_t index) { textures_.erase(textures_.begin() + index); }

// The version goes with the attributes, so GetVersion reads 0 afterwards, unlike in a newly
// constructed document.
void CModel3DDescrBase::Clear() {
  attributes_.clear();
  geometry_.reset();
  leo_.reset();
  transformation_.reset();
  textures_.clear();
}

template <class Read>
HRESULT CModel3DDescrBase::LoadReplacing(const Read& read) {
  return GuardAllocation([&]() -> HRESULT {
    std::unique_ptr<CModel3DDescrBase> loaded = NewEmpty();
    // The constructor has set the current version. Left in place, it would hide that a storage has
    // no "Version" and make its LEO records be read in the wrong layout.
    loaded->Clear();  // a load starts from nothing, without a "Version" either
    HRESULT hr = read(*loaded);
    if (FAILED(hr)) return hr;
    // From here nothing can fail, as the swap is noexcept. The old content passes to the temporary
    // document and is destroyed with it.
    SwapContent(*loaded);
    return S_OK;
  });
}

HRESULT CModel3DDescrBase::LoadFromStorage(IStorage* storage) {
  return LoadReplacing([&](CModel3DDescrBase& loaded) { return loaded.ReadStorage(storage); });
}

HRESULT CModel3DDescrBase::LoadFromXml(IXMLDOMElement* element) {
  // Answered before a new document is made, so the present content stays.
  if (!element) return E_POINTER;
  return LoadReplacing([&](CModel3DDescrBase& loaded) { return loaded.ReadXml(element); });
}

void CModel3DDescrBase::SwapContent(CModel3DDescrBase& other) noexcept {
  geometry_.swap(other.geometry_);
  leo_.swap(other.leo_);
  transformation_.swap(other.transformation_);
  textures_.swap(other.textures_);
  attributes_.swap(other.attributes_);
  // The issues move with the content, so GetLoadIssues describes the load that produced what the
  // document now holds.
  issues_.swap(other.issues_);
}

HRESULT CModel3DDescrBase::ReadStorage(IStorage* storage) {
  // The attribute store keeps what it read before a damaged end.
  HRESULT hr = ReadMember(storage, kAttributesStream, [&](CArchiveBase& a) { SerializeAttributes(a, attributes_); });
  if (FAILED(hr)) return hr;
  uint32_t version = GetVersion();
  // A document without a usable version is taken as the first format, and the attribute is set to
  // match what was assumed for reading.
  if (version == 0) {
    SetVersion(kVersion1);
    version = kVersion1;
  }

  // ReadPart answers S_FALSE for a missing or damaged stream. That is not a failure, so the part
  // stays null and the next one is read.
  if (FAILED(hr = ReadPart(storage, kSatVolumeStream, &geometry_, SerializeVolume))) return hr;
  if (FAILED(hr = ReadPart(storage, kTransformationStream, &transformation_, SerializeTransformation))) return hr;
  if (FAILED(hr = ReadPart(storage, kLeoDataStream, &leo_,
                           [&](CArchiveBase& a, CLightEmittingObjData& leo) { leo.Serialize(a, version); })))
    return hr;

  ComPtr<IStorage> textureMan;
  hr = OpenOptionalStorage(storage, kTextureManStorage, textureMan.put());
  // Without a texture storage there is nothing more to read, and the result of opening it is
  // passed on.
  return hr == S_OK ? ReadTextures(textureMan.get()) : hr;
}

HRESULT CModel3DDescrBase::ReadTextures(IStorage* textureMan) {
  ChildWalker walker(textureMan, STGTY_STORAGE);
  std::u16string prefix = std::u16string(kTextureManStorage) + u"/";
  for (ComPtr<IStorage> child; walker.NextStorage(child.put());) {
    auto texture = std::make_unique<CTextureData>();
    // A list of its own for each texture: its entries are passed on only when the texture is kept.
    // One that fails to load gets a single entry under its own name.
    LoadIssues textureIssues;
    HRESULT hr = texture->LoadFromStorage(child.get(), &textureIssues);
    child.reset();
    if (SUCCEEDED(hr)) {
      textures_.push_back(std::move(texture));
      AppendIssues(&issues_, prefix + walker.CurrentName(), textureIssues);
    } else if (FAILED(hr = NoteOrEnd(&issues_, prefix + walker.CurrentName(), hr))) {
      return hr;
    }
  }
  return walker.Failed() == S_OK ? S_OK : NoteOrEnd(&issues_, prefix + walker.CurrentName(), walker.Failed());
}

// Names follow the position in the list, from "Texture0". A texture left out without a failure
// code leaves a gap in the numbers.
HRESULT CModel3DDescrBase::WriteTextures(IStorage* textureMan) {
  for (size_t i = 0; i < textures_.size(); ++i) {
    std::u16string name = u"Texture" + Widen(std::to_string(i).c_str());
    const HRESULT hr = WriteMemberStorage(textureMan, name.c_str(),
                                          [&](IStorage* child) { return textures_[i]->SaveToStorage(child); });
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CModel3DDescrBase::SaveToStorage(IStorage* storage) {
  // A version that reads as 0 would be read back as the first format, whose
  // LEO records lack the use-rotation byte: such a document is stored in the
  // current format and says so in its stored "Version".
  uint32_t version = GetVersion();
  // The corrected version goes into a copy, so saving does not alter the document in memory. The
  // pointer avoids the copy when the version is already set.
  AttributeStore storedAttributes;
  AttributeStore* attributes = &attributes_;
  if (version == 0) {
    version = kVersion2;
    storedAttributes = attributes_;
    storedAttributes[kVersionAttribute] = VersionText(kVersion2);
    attributes = &storedAttributes;
  }

  // "Attributes" is always written and never destroyed again.
  ComPtr<IStream> stream;
  HRESULT hr = storage->CreateStream(kAttributesStream, kCreateMode, 0, 0, stream.put());
  // Failing to create or write the attributes stops the save only for a medium or memory failure;
  // otherwise the remaining members are still written.
  if (FAILED(hr) && EndsSave(hr)) return hr;
  if (SUCCEEDED(hr)) {
    hr = StreamTransfer(stream.get(), ArchiveMode::Store, [&](CArchiveBase& a) { SerializeAttributes(a, *attributes); });
    stream.reset();
    if (FAILED(hr) && EndsSave(hr)) return hr;
  }
  if (geometry_ &&
      FAILED(hr = WriteMember(storage, kSatVolumeStream, [&](CArchiveBase& a) { SerializeVolume(a, *geometry_); })))
    return hr;
  if (transformation_ && FAILED(hr = WriteMember(storage, kTransformationStream, [&](CArchiveBase& a) {
        SerializeTransformation(a, *transformation_);
      })))
    return hr;
  // Takes the version settled above and not GetVersion, so that a document reading as 0 gets the
  // use-rotation byte that its stored version promises.
  if (leo_ && FAILED(hr = WriteMember(storage, kLeoDataStream, [&](CArchiveBase& a) { leo_->Serialize(a, version); })))
    return hr;

  if (!textures_.empty()) {
    ComPtr<IStorage> textureMan;
    hr = storage->CreateStorage(kTextureManStorage, kCreateMode, 0, 0, textureMan.put());
    // Here any failure ends the save, since without this storage there is nowhere to put the
    // textures.
    if (FAILED(hr)) return hr;
    if (FAILED(hr = WriteTextures(textureMan.get()))) return hr;
  }
  return WriteClassStg(storage, GetClassId());
}

HRESULT CModel3DDescrBase::OpenFile(const char16_t* path, IStorage** storage) {
  *storage = nullptr;
  // The last error must be read straight after the check, before another call can replace it. It
  // separates lack of memory from a path that is not there.
  if (!PathFileExistsW(path))
    return GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? E_OUTOFMEMORY : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // While the storage is open, others may read the file but not open it for writing.
  return StgOpenStorageEx(path, STGM_READ | STGM_SHARE_DENY_WRITE, STGFMT_DOCFILE, 0, nullptr, nullptr, IID_IStorage,
                          reinterpret_cast<void**>(storage));
}

HRESULT CModel3DDescrBase::LoadFromOpenFile(IStorage* storage, const char16_t* path) {
  return LoadReplacing([&](CModel3DDescrBase& loaded) {
    const HRESULT hr = loaded.ReadStorage(storage);
    // The path is added to the new document before the swap, so a failure while storing it still
    // leaves the present document as it was. A name already stored in the file is kept.
    if (SUCCEEDED(hr) && loaded.GetAttribute(kOriginalFilenameAttribute).empty())
      loaded.SetAttribute(kOriginalFilenameAttribute, path);
    return hr;
  });
}

HRESULT CModel3DDescrBase::LoadFromFile(const char16_t* path) {
  ComPtr<IStorage> storage;
  const HRESULT hr = OpenFile(path, storage.put());
  return FAILED(hr) ? hr : LoadFromOpenFile(storage.get(), path);
}

HRESULT CModel3DDescrBase::SaveToFile(const char16_t* path) {
  ComPtr<IStorage> storage;
  HRESULT hr = StgCreateDocfile(path, kCreateMode, 0, storage.put());
  if (FAILED(hr)) return hr;
  // A failed save, one that ran out of memory included, drops the new file
  // and leaves the old one as it was; the commit makes the new file durable
  // and puts it in place, and its failure is the save's.
  hr = GuardAllocation([&] { return SaveToStorage(storage.get()); });
  if (FAILED(hr)) {
    storage->Revert();
    return hr;
  }
  HRESULT committed = storage->Commit(STGC_DEFAULT);
  // A commit that failed is not tried again when the storage closes.
  if (FAILED(committed)) storage->Revert();
  // When the commit succeeds, the save's own success code is passed on.
  return FAILED(committed) ? committed : hr;
}
