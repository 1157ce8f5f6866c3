// A document file held by its descriptor object, as a host holds it: an
// M3DDescr for a body, an M4DDescr for a composite. The command's own load
// function (the in-place hold and the checks of an edit, or a plain load
// with its warnings) reads the file once, straight into the descriptor's
// document (through the descriptor's internal hand-over); the command then
// reads and changes the document through the descriptor and its children,
// and saves it through SaveFile in place.
#pragma once

#include <functional>
#include <string>

#include "VantrelLib.h"
#include "automation/document_hand_over.h"
#include "platform/com/owners.h"

namespace vantrel::cli {

enum class DescriptorClass { kOneBody, kComposite };

// The class a host opens the file with by its name: M4DDescr for a name
// ending in .m4d (in any case), else M3DDescr.
DescriptorClass DescriptorClassOfName(const std::string& file);
// The class for what an opened file holds: M4DDescr when it has data items
// (a "DataItems" storage, whatever its name), else M3DDescr.
DescriptorClass DescriptorClassOfContent(IStorage* file);

class DescriptorDocument {
 public:
  // The command's load: fills the document it is given from the file and
  // answers the exit status (kExitOk to go on), having printed any failure.
  using Load = std::function<int(CModel3DDescr& document)>;

  // Creates an empty descriptor of the class and loads the file into it
  // through load. Answers the exit status; a failure is printed.
  int Open(DescriptorClass kind, const std::string& file, const Load& load);

  // Saves the document over the file it was opened from, replaced whole
  // while it is held (SaveInPlace). A composite whose name M4DDescr.SaveFile
  // refuses (not ending in .m4d) is saved as a compound file all the same.
  int Save();

  // Exactly one of the two is set once opened.
  IM3DDescr3* OneBody() const { return oneBody_.get(); }
  IM4DDescr2* Composite() const { return composite_.get(); }
  // What no automation member shows, read only.
  const CModel3DDescr& Document() const { return handOver_->Document(); }
  const std::string& File() const { return file_; }

  // Calls call with the descriptor's interface, whichever of the two it is,
  // for the members both have (attributes, previews, SaveFile).
  template <class Call>
  HRESULT OnDescriptor(const Call& call) const {
    return composite_ ? call(composite_.get()) : call(oneBody_.get());
  }

 private:
  HRESULT SaveTo(const std::u16string& path);

  std::string file_;
  ComPtr<IM3DDescr3> oneBody_;
  ComPtr<IM4DDescr2> composite_;
  ComPtr<IDocumentHandOver> handOver_;
};

}  // namespace vantrel::cli
