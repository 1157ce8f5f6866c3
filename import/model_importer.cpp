/*
 * Opens a model file, chooses a handler by the path's pattern and lets that handler fill the
 * caller's document. Import owns the stream and lends it to the handler for the length of the
 * call. The 3DS handler goes through three stages, raw bytes, parsed scene and converted document,
 * and a failure in one ends the import with that stage's result.
 */
#include "import/model_importer.h"

#include <new>
#include <vector>

#include "import/parse_3ds.h"
#include "import/scene_conversion.h"
#include "model/model3d_descr.h"
#include "platform/com/unknown.h"
#include "platform/memory/file_stream.h"
#include "platform/shell/path_functions.h"
#include "storage/guarded_archive.h"
#include "storage/read_to_end.h"
#include "storage/stream_archive.h"

const ModelImporter::HandlerEntry ModelImporter::ImportHandlerTable[] = {
    {u"*.3ds", &ModelImporter::Import3ds},
    {u"*.dwg", &ModelImporter::ImportNotImplemented},
    {u"*.dxf", &ModelImporter::ImportNotImplemented},
    {u"*.sat", &ModelImporter::ImportSat},
    {u"*.m3d", &ModelImporter::ImportDocument},
    {u"*.m4d", &ModelImporter::ImportDocument},
    {nullptr, nullptr},
};

HRESULT ModelImporter::Import(const char16_t* path, bool oneBody, CModel3DDescr* document, ImportReport* report) {
  if (!path || !*path) return E_INVALIDARG;
  if (!document) return E_POINTER;
  ComPtr<IStream> stream;
  HRESULT hr = SHCreateStreamOnFileW(path, STGM_READ | STGM_SHARE_DENY_WRITE, stream.put());
  if (FAILED(hr)) return hr;
  // The file is already open here, so a missing file with an unknown extension reports the open
  // error and not the unsupported type.
  for (const HandlerEntry* entry = ImportHandlerTable; entry->pattern; ++entry) {
    if (!PathMatchSpecW(path, entry->pattern)) continue;
    hr = entry->handler(stream.get(), path, oneBody, document, report);
    // Other success codes, such as S_FALSE, are folded into S_OK.
    return FAILED(hr) ? hr : S_OK;
  }
  return HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE);
}

HRESULT ModelImporter::Import3ds(IStream* stream, const char16_t* path, bool oneBody, CModel3DDescr* document,
                                 ImportReport* report) {
  Scene3ds scene;
  {
    // The inner block frees the file bytes before the conversion starts, so the two do not take up
    // memory together. The parsed scene must therefore keep no pointer into this buffer.
    std::vector<uint8_t> buffer;
    // The stream's stated length is not trusted for the allocation.
    HRESULT hr = GuardArchive([&] {
      CStreamArchive archive(stream, ArchiveMode::Load);
      buffer = ReadArchiveBytes(archive, archive.GetLength());
    });
    if (FAILED(hr)) return hr;
    hr = Parse3ds(buffer.data(), buffer.size(), &scene);
    if (FAILED(hr)) return hr;
  }
  const HRESULT hr = ConvertScene(scene, path, oneBody, document, report);
  Free3ds(&scene);
  return hr;
}

HRESULT ModelImporter::ImportDocument(IStream*, const char16_t* path, bool, CModel3DDescr* document, ImportReport*) {
  return document->LoadFromFile(path);
}

HRESULT ModelImporter::ImportNotImplemented(IStream*, const char16_t*, bool, CModel3DDescr*, ImportReport*) {
  return E_NOTIMPL;
}
