// An archive over a stream: a stream of a compound file, a file stream or a
// memory stream. The stream's position is the archive's cursor (the archive
// does not rewind it). A short transfer is an error: reads throw
// STG_E_DOCFILECORRUPT, writes STG_E_WRITEFAULT.
#pragma once

#include "platform/com/objidl.h"
#include "storage/archive_base.h"

class CStreamArchive : public CArchiveBase {
 public:
  // Takes a reference to the stream, which may be null until SetStream; no
  // operation that reaches the medium may run while it is null (they throw
  // E_POINTER).
  CStreamArchive(IStream* stream, ArchiveMode mode);
  ~CStreamArchive() override;

  uint32_t GetPosition() override;
  uint32_t SetPosition(uint32_t offset) override;
  uint32_t GetLength() override;
  // The stream's SetSize; its result is ignored.
  void SetLength(uint32_t size) override;
  std::unique_ptr<CArchiveBase> Clone() override;
  void WriteBytes(const void* data, uint32_t count) override;
  uint32_t ReadBytes(void* data, uint32_t count) override;
  // Takes a reference to the new stream and gives back the one held.
  virtual void SetStream(IStream* stream);

 private:
  CStreamArchive(IStream* stream, const ArchiveContext& context);
  IStream& Stream() const;

  IStream* stream_;
};
