// The accessors that bind an object adaptor to one record list of a
// document: count, record at a 0-based position, append a new record
// (returning it) and remove the record at a position. Stateless policies.
// Append may throw std::bad_alloc; the adaptor turns it into E_OUTOFMEMORY.
#pragma once

#include <cstdint>

#include "model/data_item_descr.h"
#include "model/light_emitting_obj_data.h"
#include "model/model3d_descr.h"
#include "model/preview_data.h"
#include "model/texture_data.h"

namespace Model3DHelper {

// Texture records of a document or data item.
struct TextureAccessor {
  static uint32_t Count(const CModel3DDescrBase& c) { return c.GetTextureCount(); }
  static CTextureData* At(CModel3DDescrBase& c, uint32_t i) { return c.GetTexture(i); }
  static CTextureData* Append(CModel3DDescrBase& c) { return c.AddTexture(); }
  static void Remove(CModel3DDescrBase& c, uint32_t i) { c.RemoveTexture(i); }
};

// LEO records of the LEO data container; no container means no records, and
// appending creates the container first.
struct LEOAccessor {
  static uint32_t Count(const CModel3DDescrBase& c) { return c.GetLeoData() ? c.GetLeoData()->GetCount() : 0; }
  static CLightEmittingObjData::CLEOData* At(CModel3DDescrBase& c, uint32_t i) { return c.GetLeoData()->GetRecord(i); }
  static CLightEmittingObjData::CLEOData* Append(CModel3DDescrBase& c) {
    CLightEmittingObjData* leo = c.GetLeoData() ? c.GetLeoData() : c.CreateLeoData();
    return leo->AddRecord();
  }
  static void Remove(CModel3DDescrBase& c, uint32_t i) {
    if (c.GetLeoData()) c.GetLeoData()->RemoveRecord(i);
  }
};

// Preview records of a document.
struct PreviewAccessor {
  static uint32_t Count(const CPreviewDataHolder& c) { return c.GetPreviewCount(); }
  static CPreviewData* At(CPreviewDataHolder& c, uint32_t i) { return c.GetPreview(i); }
  static CPreviewData* Append(CPreviewDataHolder& c) { return c.AddPreview(); }
  static void Remove(CPreviewDataHolder& c, uint32_t i) { c.RemovePreview(i); }
};

// Data items of a composite document.
struct DataItemAccessor {
  static uint32_t Count(const CModel3DDescr& c) { return c.GetDataItemCount(); }
  static CDataItemDescr* At(CModel3DDescr& c, uint32_t i) { return c.GetDataItem(i); }
  static CDataItemDescr* Append(CModel3DDescr& c) { return c.AddDataItem(); }
  static void Remove(CModel3DDescr& c, uint32_t i) { c.RemoveDataItem(i); }
};

}  // namespace Model3DHelper
