/*
 * Turns archive failures into thrown exceptions; only ThrowBeyondLimit sets the limit flag.
 */
#include "storage/archive_exception.h"

void ThrowArchiveError(HRESULT hr) { throw CArchiveBaseException(hr); }

void ThrowBeyondLimit() { throw CArchiveBaseException(E_OUTOFMEMORY, true); }
