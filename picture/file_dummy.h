// The file objects the image kit reads and writes through: a file on disk
// (CFileDummy) and any archive (CArchiveFileDummy), so that images can be
// read from and written to memory without a temporary file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/objidl.h"
#include "platform/com/unknown.h"

class CArchiveBase;

// The exception the file objects throw: a coarse cause and the OS error.
class CFileExceptionDummy {
 public:
  enum Cause {
    none,
    genericException,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile,
  };

  CFileExceptionDummy(Cause cause = none, int32_t osError = 0) : cause_(cause), osError_(osError) {}
  // The exception for a failed platform call.
  static CFileExceptionDummy FromHResult(HRESULT hr);

  Cause cause() const { return cause_; }
  int32_t osError() const { return osError_; }

 private:
  Cause cause_;
  int32_t osError_;
};

// A file on disk. Open flags are those the image kit passes: access in bits
// 0-1, sharing in bits 4-6, 0x80 not inherited, 0x1000 create (with 0x2000:
// without truncating).
class CFileDummy {
 public:
  enum OpenFlags : uint32_t {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
  };
  enum SeekOrigin : uint32_t { begin = 0, current = 1, end = 2 };

  CFileDummy() = default;
  CFileDummy(const CFileDummy&) = delete;
  CFileDummy& operator=(const CFileDummy&) = delete;

  virtual uint64_t GetPosition() const;
  // Fills *error and answers false on failure; throws when error is null.
  virtual bool Open(const char16_t* path, uint32_t flags, CFileExceptionDummy* error = nullptr);
  virtual uint64_t Seek(int64_t offset, uint32_t origin);
  virtual void SetLength(uint64_t length);
  virtual uint64_t GetLength() const;
  virtual uint32_t Read(void* buffer, uint32_t count);
  virtual void Write(const void* buffer, uint32_t count);
  virtual void LockRange(uint64_t position, uint64_t count);
  virtual void UnlockRange(uint64_t position, uint64_t count);
  virtual void Abort();
  virtual void Flush();
  virtual void Close();
  virtual ~CFileDummy();
  // No buffer is ever exposed: always 0.
  virtual uint32_t GetBufferPtr(uint32_t command, uint32_t count, void** bufferStart, void** bufferMax);

  bool IsOpen() const { return static_cast<bool>(file_); }
  const std::u16string& path() const { return path_; }

 private:
  // The open file; null when closed. It is closed on destruction.
  ComPtr<IStream> file_;
  std::u16string path_;
};

// A file object over an archive: positions and lengths are the archive's,
// reads and writes its raw bytes. Open fails; lock, flush and close do
// nothing.
class CArchiveFileDummy : public CFileDummy {
 public:
  explicit CArchiveFileDummy(CArchiveBase* archive) : archive_(archive) {}

  uint64_t GetPosition() const override;
  bool Open(const char16_t* path, uint32_t flags, CFileExceptionDummy* error = nullptr) override;
  // Any origin other than begin, current or end answers 0 and does nothing.
  uint64_t Seek(int64_t offset, uint32_t origin) override;
  void SetLength(uint64_t length) override;
  uint64_t GetLength() const override;
  uint32_t Read(void* buffer, uint32_t count) override;
  void Write(const void* buffer, uint32_t count) override;
  void LockRange(uint64_t position, uint64_t count) override;
  void UnlockRange(uint64_t position, uint64_t count) override;
  void Abort() override;
  void Flush() override;
  void Close() override;

 private:
  CArchiveBase* archive_;
};
