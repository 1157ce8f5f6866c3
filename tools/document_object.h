// A document file edited through its descriptor object, as a host edits it:
// by default M4DDescr for a file name ending in .m4d, M3DDescr for any other
// (both keep the whole document). The file
// is loaded once by LoadForEdit (the hold, the load warnings and the checks
// of what a save would lose) and that document is handed to the object
// whole; the changes and the save go through the object's members.
#pragma once

#include <string>

#include "VantrelLib.h"
#include "platform/com/unknown.h"

namespace vantrel::cli {

// Which descriptor class holds the document.
enum class DescriptorClass { ByName, M3D, M4D };

class DocumentObject {
 public:
  explicit DocumentObject(DescriptorClass kind = DescriptorClass::ByName) : kind_(kind) {}

  // Answers kExitOk when the edit may go on, else the exit status to end
  // with (the failure printed).
  int Load(const std::string& file, bool force);
  // Loads the file only to read it: the object's own LoadFile, no hold and
  // no checks. Answers the exit status as Load.
  int Open(const std::string& file);

  // The object's SetAttribute with a text value.
  HRESULT SetAttribute(const std::u16string& name, const std::u16string& value);

  // The object; exactly one of them is set once loaded.
  IM3DDescr3* M3D() { return m3d_.get(); }
  IM4DDescr2* M4D() { return m4d_.get(); }

  // The document's data items (an M4DDescr's), counted from 0.
  HRESULT DataItemCount(LONG* count);
  HRESULT DataItem(LONG index, ComPtr<IDataItemDescr2>* item);

  // The document's previews, counted from 0.
  HRESULT PreviewCount(LONG* count);
  HRESULT Preview(LONG index, ComPtr<IPreview>* preview);
  HRESULT AddPreview(ComPtr<IPreview>* preview);
  HRESULT RemovePreview(LONG index);

  // The object's SaveFile over the file, replacing it whole while it is
  // held (SaveInPlace); answers the exit status. An M4DDescr's SaveFile
  // takes only names ending in .m4d: another name is saved from the
  // object's byte array (SaveSafeArray).
  int Save();

 private:
  // Calls call with the document's interface, whichever of the two it is.
  template <class Call>
  HRESULT OnDocument(const Call& call) {
    return m4d_ ? call(m4d_.get()) : call(m3d_.get());
  }
  HRESULT CreateObject(const std::u16string& path);
  // Whether the object is an M4DDescr whose LoadFile and SaveFile refuse
  // the file's name.
  bool NeedsByteArray() const;

  DescriptorClass kind_;

  std::string file_;
  ComPtr<IM3DDescr3> m3d_;  // exactly one of the two is set once loaded
  ComPtr<IM4DDescr2> m4d_;
};

}  // namespace vantrel::cli
