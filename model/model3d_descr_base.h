// The document of one body: geometry bytes, LEO data, transformation,
// textures and attributes, laid out as named members of a compound-file
// storage. Loading is lenient about content: once the storage is open, a
// member that is missing or damaged is left out and the load succeeds. A
// failure of the medium or of memory fails the load whole: every load reads
// into a new document, which takes this one's place only when it succeeds.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/attribute_store.h"
#include "model/light_emitting_obj_data.h"
#include "model/load_issues.h"
#include "model/sat_volume.h"
#include "model/texture_data.h"
#include "model/transformation_data.h"
#include "platform/com/guid.h"
#include "platform/com/objidl.h"

struct IXMLDOMDocument;
struct IXMLDOMNode;
struct IXMLDOMElement;

class CModel3DDescrBase {
 public:
  CModel3DDescrBase();
  virtual ~CModel3DDescrBase();
  CModel3DDescrBase(const CModel3DDescrBase&) = delete;
  CModel3DDescrBase& operator=(const CModel3DDescrBase&) = delete;

  virtual const CLSID& GetClassId() const = 0;
  // Replaces the whole content by what the storage (or the XML element)
  // holds. On failure (the medium's or memory's, which end a load) the
  // document and its load issues stay exactly as they were.
  HRESULT LoadFromStorage(IStorage* storage);
  HRESULT LoadFromXml(IXMLDOMElement* element);
  // A document whose version reads as 0 is stored as 0x00020000, its stored
  // "Version" written so, so that the LEO layout written is the one read back.
  virtual HRESULT SaveToStorage(IStorage* storage);
  virtual HRESULT SaveToXml(IXMLDOMDocument* document, IXMLDOMNode* parent, IXMLDOMElement** out);
  virtual void Clear();
  virtual RotateParamsBlock* GetRotateParams() { return nullptr; }

  // A missing path or a file that does not open answers its error and
  // changes nothing; otherwise the load is LoadFromStorage's, and the loaded
  // document gets "OriginalFilename" (the path) when it has none.
  HRESULT LoadFromFile(const char16_t* path);
  // The two steps of LoadFromFile, for a caller that looks at the opened
  // file itself too: OpenFile opens it for reading (its error when missing
  // or not a compound file), LoadFromOpenFile loads it as LoadFromFile does.
  static HRESULT OpenFile(const char16_t* path, IStorage** storage);
  HRESULT LoadFromOpenFile(IStorage* storage, const char16_t* path);
  HRESULT SaveToFile(const char16_t* path);

  uint32_t GetVersion() const;
  void SetVersion(uint32_t version);

  // Member 1: geometry bytes (null when absent).
  GeometryBytes* GetGeometry() { return geometry_.get(); }
  const GeometryBytes* GetGeometry() const { return geometry_.get(); }
  void SetGeometry(std::unique_ptr<GeometryBytes> geometry) { geometry_ = std::move(geometry); }

  // Member 2: LEO data.
  CLightEmittingObjData* GetLeoData() { return leo_.get(); }
  const CLightEmittingObjData* GetLeoData() const { return leo_.get(); }
  CLightEmittingObjData* CreateLeoData();
  void SetLeoData(std::unique_ptr<CLightEmittingObjData> leo) { leo_ = std::move(leo); }

  // Member 3: transformation.
  TransformationData* GetTransformation() { return transformation_.get(); }
  const TransformationData* GetTransformation() const { return transformation_.get(); }
  TransformationData* CreateTransformation(const TransformationData* copy = nullptr);

  // Member 4: textures.
  uint32_t GetTextureCount() const { return static_cast<uint32_t>(textures_.size()); }
  CTextureData* GetTexture(uint32_t index) {
    assert(index < textures_.size());
    return textures_[index].get();
  }
  const CTextureData* GetTexture(uint32_t index) const {
    assert(index < textures_.size());
    return textures_[index].get();
  }
  CTextureData* AddTexture();
  void AddTexture(std::unique_ptr<CTextureData> texture) { textures_.push_back(std::move(texture)); }
  void RemoveTexture(uint32_t index);

  // Member 5: attributes.
  std::u16string GetAttribute(const std::u16string& name) const;
  void SetAttribute(const std::u16string& name, const std::u16string& value) { attributes_[name] = value; }
  std::vector<std::u16string> GetAttributeNames() const;
  AttributeStore& GetAttributeStore() { return attributes_; }
  const AttributeStore& GetAttributeStore() const { return attributes_; }

  // What the last load from a storage left out (empty after a clean load).
  const LoadIssues& GetLoadIssues() const { return issues_; }

 protected:
  // The steps of a load, run on a new, cleared document of the same class:
  // each reads what it can and answers only a failure that ends the load.
  virtual std::unique_ptr<CModel3DDescrBase> NewEmpty() const = 0;
  virtual HRESULT ReadStorage(IStorage* storage);
  virtual HRESULT ReadXml(IXMLDOMElement* element);
  // Exchanges every member and the load issues with a document of the same
  // class (one NewEmpty made).
  virtual void SwapContent(CModel3DDescrBase& other) noexcept;

  // Reading one member stream: S_OK when it was read; S_FALSE when it is
  // missing, or damaged (noted); the failure when it ends the load.
  template <class Body>
  HRESULT ReadMember(IStorage* storage, const char16_t* name, const Body& body);
  // An optional part (geometry, transformation, LEO data, rotation limits):
  // a new part with its defaults, kept only when its stream was read.
  template <class Part, class Body>
  HRESULT ReadPart(IStorage* storage, const char16_t* name, std::unique_ptr<Part>* member, const Body& body);
  // Leaves the member out when it cannot be written for its own sake;
  // answers a failure that ends the save (see medium_failure.h).
  template <class Body>
  HRESULT WriteMember(IStorage* storage, const char16_t* name, const Body& body);
  void NoteIssue(const std::u16string& element, HRESULT hr) { issues_.push_back({element, hr}); }

  LoadIssues issues_;

 private:
  // Runs read on a new document and swaps it in when it succeeds.
  template <class Read>
  HRESULT LoadReplacing(const Read& read);
  HRESULT ReadTextures(IStorage* textureMan);
  HRESULT WriteTextures(IStorage* textureMan);

  std::unique_ptr<GeometryBytes> geometry_;
  std::unique_ptr<CLightEmittingObjData> leo_;
  std::unique_ptr<TransformationData> transformation_;
  std::vector<std::unique_ptr<CTextureData>> textures_;
  AttributeStore attributes_;
};

inline constexpr CLSID CLSID_Model3DDescr = {0xCA1F747A, 0x7D14, 0x4313, {0xBD, 0xF3, 0xE4, 0xE9, 0xE9, 0xF1, 0x76, 0x63}};
inline constexpr CLSID CLSID_DataItemDescr = {0xCB8A875D, 0xC37F, 0x4EFB, {0x9A, 0xDF, 0x1D, 0xC1, 0xEA, 0xD7, 0xBB, 0x9E}};

// Template bodies used by the derived documents.
#include "model/model3d_descr_base_members.h"
