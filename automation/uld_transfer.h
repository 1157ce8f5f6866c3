// A composite document exchanged as a ULD file through the outside ULD
// exchange component (created through the registry). Every interface of the
// component and the in-memory compound file are released before a call
// returns. Without a registered component: REGDB_E_CLASSNOTREG.
#pragma once

#include "model/model3d_descr.h"
#include "platform/com/oleauto.h"

// The component names the file, fills a new in-memory compound file, and the
// document loads from it. document is the load's target: on failure it may be
// partly loaded, so callers pass a document they can drop.
HRESULT LoadDocumentFromUld(BSTR path, CModel3DDescr& document);

// The document saves into a new in-memory compound file, the component takes
// it and writes the file at path.
HRESULT SaveDocumentToUld(BSTR path, CModel3DDescr& document);
