// IDocumentHandOver: an in-process hand-over between a program that links
// the library (the vantrel command) and a descriptor object (M3DDescr,
// M4DDescr). It is not part of the type library: its IID is private and its
// methods take C++ types. The descriptors answer it from QueryInterface.
//
// LoadDocument runs the caller's own load function on the descriptor's fresh
// document, inside the descriptor's reload: the file is read once, straight
// into the document the descriptor keeps, and on success every child object
// is rebuilt as after LoadFile. A failed load leaves the descriptor as it was.
// Document gives read-only access to what no automation member shows (the
// bytes of pictures, the previews of textures). SaveDocument saves the whole
// document as a compound file under any name (M4DDescr.SaveFile takes only
// names ending in .m4d or .uld).
#pragma once

#include "automation/document_reload.h"
#include "model/model3d_descr.h"
#include "platform/com/guarded_call.h"
#include "platform/com/unknown.h"

inline constexpr IID IID_IDocumentHandOver = {0x36d20d54, 0xad6f, 0x42cc,
                                              {0x94, 0xba, 0x17, 0x6d, 0x00, 0xa3, 0x63, 0xde}};

struct IDocumentHandOver : IUnknown {
  // E_OUTOFMEMORY when memory runs out in load or in the rebuilding.
  virtual HRESULT LoadDocument(const DocumentLoad& load) = 0;
  // Valid until the next load and while the descriptor lives.
  virtual const CModel3DDescr& Document() = 0;
  virtual HRESULT SaveDocument(const char16_t* path) = 0;
};

// The implementation a descriptor lists as a row of its interface table:
//   Answers<DocumentHandOverOf<CM3DDescr>, IID_IDocumentHandOver>
// The descriptor befriends it; it uses the descriptor's Reload and document_.
template <class Descriptor>
class DocumentHandOverOf : public IDocumentHandOver {
 public:
  HRESULT LoadDocument(const DocumentLoad& load) override {
    HRESULT loaded = S_OK;
    const HRESULT guarded = GuardAllocation([&] { loaded = Self().Reload(load); });
    return FAILED(guarded) ? guarded : loaded;
  }
  const CModel3DDescr& Document() override { return *Self().document_; }
  HRESULT SaveDocument(const char16_t* path) override {
    if (!path || !*path) return E_INVALIDARG;
    return Self().document_->SaveToFile(path);
  }

 private:
  Descriptor& Self() { return static_cast<Descriptor&>(*this); }
};
