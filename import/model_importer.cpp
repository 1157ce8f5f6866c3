#include "import/model_importer.h"

const ModelImporter::HandlerEntry ModelImporter::ImportHandlerTable[] = {
    {u"*.3ds", &ModelImporter::Import3ds},
    {u"*.dwg", &ModelImporter::ImportNotImplemented},
    {u"*.dxf", &ModelImporter::ImportNotImplemented},
    {u"*.sat", &ModelImporter::ImportSat},
    {u"*.m3d", &ModelImporter::ImportDocument},
    {u"*.m4d", &ModelImporter::ImportDocument},
    {nullptr, nullptr},
};

// Not yet implemented: every entry answers E_NOTIMPL for now.
HRESULT ModelImporter::Import(const char16_t*, bool, CModel3DDescr*, ImportReport*) { return E_NOTIMPL; }
HRESULT ModelImporter::Import3ds(IStream*, const char16_t*, bool, CModel3DDescr*, ImportReport*) { return E_NOTIMPL; }
HRESULT ModelImporter::ImportSat(IStream*, const char16_t*, bool, CModel3DDescr*, ImportReport*) { return E_NOTIMPL; }
HRESULT ModelImporter::ImportDocument(IStream*, const char16_t*, bool, CModel3DDescr*, ImportReport*) {
  return E_NOTIMPL;
}
HRESULT ModelImporter::ImportNotImplemented(IStream*, const char16_t*, bool, CModel3DDescr*, ImportReport*) {
  return E_NOTIMPL;
}
