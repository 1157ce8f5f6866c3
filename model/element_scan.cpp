/*
 * Walks the storage tree of a document and collects the paths of elements that have no place in
 * its known layout. Scan judges each child by the level of the storage it lies in, and Enter opens
 * a recognised storage and calls Scan again with a longer prefix. All levels append to the same
 * vector. An unrecognised storage is listed by its own path and its contents are not visited.
 */
#include "model/element_scan.h"

#include "model/attribute_store.h"
#include "model/light_emitting_obj_data.h"
#include "model/model3d_descr.h"
#include "model/sat_volume.h"
#include "model/storage_walk.h"
#include "model/texture_data.h"
#include "model/transformation_data.h"

namespace {

// The level decides which names are accepted: a previews storage is kept below the document or a
// texture but reported below a data item.
enum class Level { kDocument, kDataItem, kTexture, kTextureMan, kDataItems, kPreviews };

struct Child {
  std::u16string name;
  DWORD type;
};

// The list is complete before Scan opens any child, so no enumerator stays open during the
// recursion. A failed enumeration gives an empty list, and nothing is reported for that storage.
std::vector<Child> ChildrenOf(IStorage* storage) {
  std::vector<Child> children;
  ComPtr<IEnumSTATSTG> e;
  if (FAILED(storage->EnumElements(0, nullptr, 0, e.put()))) return children;
  STATSTG stat{};
  ULONG fetched = 0;
  while (e->Next(1, &stat, &fetched) == S_OK && fetched == 1) {
    if (stat.pwcsName) {
      children.push_back({stat.pwcsName, stat.type});
      CoTaskMemFree(stat.pwcsName);
    }
    // Clearing the struct keeps a name pointer that was already freed from being seen again in the
    // next round.
    stat = STATSTG{};
  }
  return children;
}

bool IsStream(const Child& c, const char16_t* name) { return c.type == STGTY_STREAM && c.name == name; }
bool IsStorage(const Child& c, const char16_t* name) { return c.type == STGTY_STORAGE && c.name == name; }

void Scan(IStorage* storage, Level level, const std::u16string& prefix, std::vector<std::u16string>* out);

void Enter(IStorage* parent, const Child& child, Level level, const std::u16string& prefix,
           std::vector<std::u16string>* out) {
  ComPtr<IStorage> storage;
  if (FAILED(OpenMemberStorage(parent, child.name.c_str(), storage.put()))) return;
  Scan(storage.get(), level, prefix + child.name + u"/", out);
}

void Scan(IStorage* storage, Level level, const std::u16string& prefix, std::vector<std::u16string>* out) {
  for (const Child& c : ChildrenOf(storage)) {
    bool kept = false;
    switch (level) {
      case Level::kDocument:
      case Level::kDataItem:
        // The type must match as well as the name, so a storage that bears a stream's name is
        // reported.
        kept = IsStream(c, kAttributesStream) || IsStream(c, kSatVolumeStream) ||
               IsStream(c, kTransformationStream) || IsStream(c, kLeoDataStream) ||
               (level == Level::kDataItem && IsStream(c, kRotateParamsStream));
        if (IsStorage(c, kTextureManStorage)) {
          kept = true;
          Enter(storage, c, Level::kTextureMan, prefix, out);
        } else if (level == Level::kDocument && IsStorage(c, kDataItemsStorage)) {
          kept = true;
          Enter(storage, c, Level::kDataItems, prefix, out);
        } else if (level == Level::kDocument && IsStorage(c, kPreviewsStorage)) {
          kept = true;
          Enter(storage, c, Level::kPreviews, prefix, out);
        }
        break;
      case Level::kTextureMan:
        // Any storage here counts as a texture whatever its name, while a loose stream is
        // reported.
        if (c.type == STGTY_STORAGE) {
          kept = true;
          Enter(storage, c, Level::kTexture, prefix, out);
        }
        break;
      case Level::kDataItems:
        kept = IsStream(c, kDataItemDirectoryStream);
        if (c.type == STGTY_STORAGE) {
          kept = true;
          Enter(storage, c, Level::kDataItem, prefix, out);
        }
        break;
      case Level::kTexture:
        kept = IsStream(c, kParamsStream) || IsStream(c, kBitmapStream);
        if (IsStorage(c, kPreviewsStorage)) {
          kept = true;
          Enter(storage, c, Level::kPreviews, prefix, out);
        }
        break;
      case Level::kPreviews:
        // Streams of any name are kept, but a nested storage is reported without being entered.
        kept = c.type == STGTY_STREAM;
        break;
    }
    if (!kept) out->push_back(prefix + c.name);
  }
}

}  // namespace

std::vector<std::u16string> UnkeptElements(IStorage* root) {
  std::vector<std::u16string> out;
  Scan(root, Level::kDocument, u"", &out);
  return out;
}
