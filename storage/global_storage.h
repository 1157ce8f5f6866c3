// CGlobalStorage: the owner of one global memory block, and its conversions
// to and from the byte-array VARIANT (VT_ARRAY | VT_UI1, one dimension), a
// stream, an in-memory compound file and an archive.
#pragma once

#include <cstdint>

#include "platform/com/objidl.h"
#include "platform/com/oleauto.h"

class CArchiveBase;

// The flags of every block a holder allocates: movable, not discardable, shared.
inline constexpr unsigned kGlobalStorageFlags = 0x2022;

class CGlobalStorage {
 public:
  CGlobalStorage() = default;
  CGlobalStorage(const CGlobalStorage&) = delete;
  CGlobalStorage& operator=(const CGlobalStorage&) = delete;
  virtual ~CGlobalStorage();

  // Unlocks the block once and frees it when the holder owns it; the holder
  // is empty afterwards and the owns flag keeps its value.
  void Free();

  // A stream over the block (a new empty one when there is none). With
  // deleteOnRelease the stream frees the block; otherwise the holder does.
  HRESULT CreateStream(IStream** out, bool deleteOnRelease);
  // The compound file in the block, or a new one in an empty block.
  HRESULT CreateStorage(IStorage** out, bool deleteOnRelease);

  // E_INVALIDARG unless the VARIANT holds a one-dimensional byte array
  // directly; the holder is then unchanged. Any lower bound is accepted.
  HRESULT FromVariant(const VARIANT* array);
  // A copy of the block as a byte array with lower bound 0; the block stays
  // locked until Free. E_FAIL when there is no block.
  HRESULT ToVariant(VARIANT* out);
  HRESULT SetBytes(const void* data, uint32_t count);

  // Loading takes the whole medium (GetLength bytes) into a new block;
  // storing writes every byte of the block and nothing else. Failures throw
  // CArchiveBaseException.
  void Serialize(CArchiveBase& ar);
  // The whole stream, which must be at its start; on failure the holder is
  // left empty and the archive's HRESULT answered.
  HRESULT LoadFromStream(IStream* stream);

  HGLOBAL Block() const { return block_; }
  bool OwnsBlock() const { return ownsBlock_; }

 private:
  HRESULT EnsureBlock();

  HGLOBAL block_ = nullptr;
  bool ownsBlock_ = true;
};

// Opens the compound file that the block holds, or creates a new one when the
// block is empty (or null), on a lock-bytes object over the block.
HRESULT OpenStorageOnGlobal(HGLOBAL block, bool deleteOnRelease, IStorage** out);
