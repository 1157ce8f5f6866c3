// Importing a model file into a document.
//
// The importer opens the file, picks a handler by matching the whole path
// against ImportHandlerTable (case is ignored; the first match wins) and lets
// it fill the document:
//   "*.3ds"          a 3DS scene: materials, texture pictures and meshes
//   "*.dwg", "*.dxf" recognised and refused with E_NOTIMPL, nothing read
//   "*.sat"          an ACIS SAT volume, with a preview picture found beside it
//   "*.m3d", "*.m4d" the document loads the file, replacing its content
//
// Results: the error of opening the file (a missing file answers
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)); 0x8007065E
// (HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE)) for an existing file no
// pattern matches; the handler's failure unchanged; S_OK for any success.
// The document is changed in place: a handler that fails part way leaves
// what it has already added.
//
// Usage:
//   CModel3DDescr document;
//   ImportReport report;                      // optional
//   HRESULT hr = ModelImporter().Import(u"/models/chair.3ds", true, &document, &report);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/objidl.h"

class CModel3DDescr;

// A texture file a 3DS material names that gave no picture: not found beside
// the scene (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), path empty) or found
// but not importable (the import's error, path the file found).
struct ImportTextureProblem {
  std::u16string name;  // as the scene names it, converted from the ANSI code page
  std::u16string path;
  HRESULT result = S_OK;
};

// What a 3DS import read; the other handlers leave it as it was. Counts are
// those of the scene before meshes are merged or triangles combined.
struct ImportReport {
  uint32_t meshesRead = 0;
  uint64_t verticesRead = 0;
  uint64_t facesRead = 0;
  // Faces that give no triangle: a vertex index at or past the mesh's vertex
  // count, two corners at one point, or corners on one line.
  uint64_t facesSkipped = 0;
  // Texture files found beside the scene (each one a texture record).
  uint32_t textureFilesFound = 0;
  std::vector<ImportTextureProblem> textureProblems;
};

class ModelImporter {
 public:
  // Every handler takes the opened stream of the file, the path, the one-body
  // flag, the target document and the optional report.
  using Handler = HRESULT (*)(IStream* stream, const char16_t* path, bool oneBody, CModel3DDescr* document,
                              ImportReport* report);
  struct HandlerEntry {
    const char16_t* pattern;  // null ends the table
    Handler handler;
  };
  static const HandlerEntry ImportHandlerTable[];

  ModelImporter() = default;

  // oneBody is true for a one-body document (M3D): a 3DS scene becomes one
  // merged geometry. With false (M4D) each 3DS mesh becomes a data item.
  // path and document must not be null (E_INVALIDARG, E_POINTER). report,
  // when given, is filled by a 3DS import.
  HRESULT Import(const char16_t* path, bool oneBody, CModel3DDescr* document, ImportReport* report = nullptr);

  // The whole file is read into memory, parsed and converted.
  static HRESULT Import3ds(IStream* stream, const char16_t* path, bool oneBody, CModel3DDescr* document,
                           ImportReport* report);
  // The first file beside the SAT file with its base name and another
  // extension ("*.sat" and folders skipped) that opens is offered as a
  // preview; the search stops there, whether or not it held a picture. Then
  // the SAT text replaces the geometry bytes; its check decides the result.
  static HRESULT ImportSat(IStream* stream, const char16_t* path, bool oneBody, CModel3DDescr* document,
                           ImportReport* report);
  // The document loads the file by its path; the stream is not used.
  static HRESULT ImportDocument(IStream* stream, const char16_t* path, bool oneBody, CModel3DDescr* document,
                                ImportReport* report);
  // E_NOTIMPL.
  static HRESULT ImportNotImplemented(IStream* stream, const char16_t* path, bool oneBody, CModel3DDescr* document,
                                      ImportReport* report);
};
