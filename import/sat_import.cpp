// The SAT handler of the importer: a preview picture found beside the SAT
// file, then the SAT text as the document's geometry bytes.
#include <memory>
#include <string>

#include "import/model_importer.h"
#include "model/model3d_descr.h"
#include "model/stream_transfer.h"
#include "platform/com/unknown.h"
#include "platform/memory/file_stream.h"
#include "platform/shell/path_functions.h"
#include "storage/file_finder.h"

namespace {

// Offers the first sibling "<base name>.*" that opens, folders and SAT files
// left out, as the document's preview; the search stops there whether or not
// it held a picture.
void AddSiblingPreview(const char16_t* path, CModel3DDescr* document) {
  WCHAR folder[MAX_PATH] = {};
  WCHAR pattern[MAX_PATH] = {};
  const std::u16string whole = path;
  const std::u16string fileName = PathFindFileNameW(path);
  if (whole.size() >= MAX_PATH) return;
  whole.copy(folder, whole.size());
  fileName.copy(pattern, fileName.size());
  PathRemoveFileSpecW(folder);
  if (!PathRenameExtensionW(pattern, u".*")) return;
  // A bare file name lies in the current folder, not at the root.
  const std::u16string searchFolder = folder[0] ? std::u16string(folder) : std::u16string(u".");

  FileFinder finder(searchFolder, pattern);
  for (std::u16string name; finder.NextFile(name);) {
    if (PathMatchSpecW(name.c_str(), u"*.sat")) continue;
    WCHAR sibling[MAX_PATH] = {};
    if (!PathCombineW(sibling, searchFolder.c_str(), name.c_str())) continue;
    ComPtr<IStream> stream;
    if (FAILED(SHCreateStreamOnFileW(sibling, STGM_READ | STGM_SHARE_DENY_WRITE, stream.put()))) continue;
    document->AddPreviewFromStream(stream.get());
    return;
  }
}

}  // namespace

HRESULT ModelImporter::ImportSat(IStream* stream, const char16_t* path, bool, CModel3DDescr* document, ImportReport*) {
  AddSiblingPreview(path, document);
  document->SetGeometry(std::make_unique<GeometryBytes>());
  GeometryBytes& bytes = *document->GetGeometry();
  return StreamTransfer(stream, ArchiveMode::Load, [&](CArchiveBase& archive) { SerializeVolume(archive, bytes); });
}
