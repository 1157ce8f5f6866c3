// The members that the child automation objects (LEO, texture, preview)
// share, applied to the record or parent they are handed: the parent, a
// record's name, and the picture of a texture or preview record (as a
// picture object, as a byte array, exported to a file). Each answers the
// member's HRESULT; the caller has checked its link before.
#pragma once

#include <string>

#include "platform/com/oleauto.h"
#include "platform/imaging/olectl.h"

class CPictureData;

namespace ChildMembers {

// The parent with one reference for the caller.
HRESULT GetParent(IDispatch* parent, IDispatch** out);

// A new BSTR with a copy of the name (empty, never null, for an empty name).
HRESULT GetName(const std::u16string& name, BSTR* out);
// A null or empty BSTR is E_INVALIDARG; otherwise the name becomes the
// text's characters up to its first NUL. The name is unchanged on failure.
HRESULT PutName(std::u16string& name, BSTR text);

// A new picture object decoded from the record's picture bytes; every call
// makes a new one. Missing or undecodable bytes answer the loader's error.
HRESULT GetPicture(const CPictureData& record, IPictureDisp** out);
// The picture bytes as a byte array (bound 0) in out, which is cleared
// first; E_FAIL without picture bytes, and out is then left as it was.
HRESULT SavePictureToSafearray(const CPictureData& record, VARIANT* out);
// The stored picture written as the image file the path's extension
// selects; an empty path is E_INVALIDARG.
HRESULT ExportFile(const CPictureData& record, BSTR path);

}  // namespace ChildMembers
