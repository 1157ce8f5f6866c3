/*
 * Measures a store by moving a cursor without keeping data. position_ is the cursor and counted_
 * the furthest point it has reached; both are 64 bits wide, and the 32-bit getters answer
 * UINT32_MAX for anything larger.
 */
#include "storage/size_archive.h"

#include <algorithm>
#include <new>

#include "storage/archive_exception.h"

namespace {

uint32_t Clamp32(uint64_t value) { return uint32_t(std::min<uint64_t>(value, UINT32_MAX)); }

}  // namespace

CSizeArchive::CSizeArchive(const CSizeArchive& source, const ArchiveContext& context)
    : CArchiveBase(context), position_(source.position_), counted_(source.counted_) {}

uint32_t CSizeArchive::GetPosition() { return Clamp32(position_); }

uint32_t CSizeArchive::SetPosition(uint32_t offset) {
  // The end itself is allowed, so a store can go back to patch a field and then return to
  // continue.
  if (offset > counted_) return 0;
  position_ = offset;
  return offset;
}

uint32_t CSizeArchive::GetLength() { return Clamp32(counted_); }

void CSizeArchive::SetLength(uint32_t size) {
  counted_ = size;
  position_ = std::min(position_, counted_);
}

std::unique_ptr<CArchiveBase> CSizeArchive::Clone() {
  try {
    return std::unique_ptr<CArchiveBase>(new CSizeArchive(*this, Context()));
  } catch (const std::bad_alloc&) {
    ThrowArchiveError(E_OUTOFMEMORY);
  }
}

void CSizeArchive::WriteBytes(const void*, uint32_t count) {
  position_ += count;
  // Only writing beyond the old end adds to the count: with 8 counted, 4 bytes rewritten at 0
  // leave it at 8.
  counted_ = std::max(counted_, position_);
}

uint32_t CSizeArchive::ReadBytes(void*, uint32_t) { return 0; }
