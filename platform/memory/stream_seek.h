// The seek rule every stream of this folder shares.
#pragma once

#include "platform/com/objidl.h"

namespace vantrel::memory {

// Moves *position as IStream::Seek does: STREAM_SEEK_SET takes the move as an
// unsigned offset; CUR and END add it signed. Any position at or past the end
// is allowed; one before the start, or an unknown origin, answers
// STG_E_INVALIDFUNCTION and keeps the position.
HRESULT SeekPosition(uint64_t* position, uint64_t size, LARGE_INTEGER move, DWORD origin,
                     ULARGE_INTEGER* newPosition);

}  // namespace vantrel::memory
