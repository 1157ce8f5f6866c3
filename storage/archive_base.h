// The archive: a cursor over a byte medium with a fixed direction and a fixed
// set of typed operations. Each typed operation turns one value into a fixed
// sequence of little-endian bytes (or back) with no tags, padding or
// separators; only WriteBytes and ReadBytes reach the medium. Failures throw
// CArchiveBaseException carrying an HRESULT.
//
// The virtual operations stand in a fixed order (the table below is the
// order of declaration). Overloads of one width write identical bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/unknown.h"
#include "storage/archive_exception.h"
#include "storage/persist_class_info.h"

// The direction, chosen at construction. Any other value gives an archive
// without back-reference tables: only the primitive operations may be used.
enum class ArchiveMode : uint32_t { Store = 1, Load = 2 };

// {1CB11141-62C6-11D4-A254-0060086E6D73}: what ReadInterface asks of the
// objects it reads.
inline constexpr IID IID_ArchivedInterface = {
    0x1CB11141, 0x62C6, 0x11D4, {0xA2, 0x54, 0x00, 0x60, 0x08, 0x6E, 0x6D, 0x73}};

// Back-reference state of one archive. The tables hold plain pointers: the
// archive neither adds nor releases references and never deletes the objects.
struct ArchiveContext {
  explicit ArchiveContext(ArchiveMode mode) : mode(mode) {}

  // Store: object -> index. Load: objects in the order they were created.
  std::unordered_map<CPersistObj*, uint32_t> storedObjects;
  std::vector<CPersistObj*> loadedObjects;
  // The same for interfaces.
  std::unordered_map<IUnknown*, uint32_t> storedInterfaces;
  std::vector<IUnknown*> loadedInterfaces;
  uint32_t nextObjectIndex = 0;
  uint32_t nextInterfaceIndex = 0;
  ArchiveMode mode;

  // Working buffer of the string reads, reused so that reading many strings
  // allocates nothing once it has grown; not part of the archive's state.
  std::u16string scratch;
  // Objects being read inside one another; bounded so that crafted data
  // cannot exhaust the stack through classes whose fields hold references.
  uint32_t readDepth = 0;
};

class CArchiveBase {
 public:
  explicit CArchiveBase(ArchiveMode mode);
  CArchiveBase(const CArchiveBase&) = delete;
  CArchiveBase& operator=(const CArchiveBase&) = delete;

  virtual ~CArchiveBase();

  // Interface reference: u32 index; a first appearance is followed by the
  // object saved as a storage object. Store mode only.
  virtual void WriteInterface(IUnknown* object);
  // The object saved through IPersistStorage into an in-memory compound file,
  // written as a blob.
  virtual void WriteStorageObject(IUnknown* object);
  virtual void WriteRecord56(const void* record);
  virtual void WriteInt8(const char& value);
  virtual void WriteInt8(const unsigned char& value);
  // 16 bytes: Data1 u32, Data2 u16, Data3 u16, Data4 in order.
  virtual void WriteGuid(const GUID& value);
  // Blob: u32 GlobalSize of the block, then its bytes. The caller keeps the block.
  virtual void WriteGlobal(HGLOBAL block);
  // Object reference: u32 tag 0 (null), 1 (class name, then the object's
  // Serialize) or 2 (class name, u32 index of its first appearance). Store
  // mode only.
  virtual void WriteObject(CPersistObj* object);
  // wstring: u32 count of UTF-16 units, then the units; no terminator.
  virtual void WriteWideChars(const char16_t* text);
  // count bytes exactly as in memory, no count field.
  virtual void WriteRaw(const void* data, uint32_t count);
  virtual void WriteFloat(const float& value);
  virtual void WriteDouble(const double& value);
  virtual void WriteString(const std::u16string& text);
  virtual void WriteInt32(const int32_t& value);
  virtual void WriteInt32(const uint32_t& value);
  virtual void WriteInt32(const char32_t& value);
  virtual void WriteInt16(const int16_t& value);
  virtual void WriteInt16(const uint16_t& value);
  virtual void WriteInt8(const bool& value);
  virtual void WriteRaw(const char* data, uint32_t count);

  // Mirror of WriteInterface. Load mode only. The target holds a reference
  // of its own to IID_ArchivedInterface.
  virtual void ReadInterface(IUnknown*& object);
  // Mirror of WriteStorageObject; the target receives an IUnknown reference.
  virtual void ReadStorageObject(IUnknown*& object);
  virtual void ReadRecord56(void* record);
  virtual void ReadInt8(char& value);
  virtual void ReadInt8(unsigned char& value);
  virtual void ReadGuid(GUID& value);
  // The target gets a new movable block at once; the caller owns it, also
  // when the read fails afterwards. A stored size of 0 fails with
  // E_OUTOFMEMORY (such a block cannot be locked). The block grows with what
  // the medium delivers, never to a stated size the medium does not hold: a
  // medium that throws at its end fails, one that does not leaves the block
  // holding exactly the bytes it had.
  virtual void ReadGlobal(HGLOBAL& block);
  // Mirror of WriteObject. Load mode only. The caller owns created objects.
  virtual void ReadObject(CPersistObj*& object);
  // The string and a terminator into the caller's buffer of capacity units;
  // a string that does not fit fails with ERROR_INSUFFICIENT_BUFFER after it
  // has been read.
  virtual void ReadWideChars(char16_t* buffer, uint32_t capacity);
  // Answers the number of bytes delivered.
  virtual uint32_t ReadRaw(void* data, uint32_t count);
  virtual void ReadFloat(float& value);
  virtual void ReadDouble(double& value);
  // A count of 0x7FFFFFFF or more fails with E_OUTOFMEMORY before any unit
  // is read. The buffer grows with what the medium delivers: a medium that
  // throws at its end fails (the target keeps its value), one that does not
  // gives the whole units it had.
  virtual void ReadString(std::u16string& text);
  virtual void ReadInt32(int32_t& value);
  virtual void ReadInt32(uint32_t& value);
  virtual void ReadInt32(char32_t& value);
  virtual void ReadInt16(int16_t& value);
  virtual void ReadInt16(uint16_t& value);
  // Any non-zero byte reads as true.
  virtual void ReadInt8(bool& value);
  virtual uint32_t ReadRaw(char* data, uint32_t count);

  // Offsets and sizes of the medium, 32-bit.
  virtual uint32_t GetPosition() = 0;
  // Moves to an absolute offset; answers the new offset.
  virtual uint32_t SetPosition(uint32_t offset) = 0;
  virtual uint32_t GetLength() = 0;
  virtual void SetLength(uint32_t size) = 0;
  // A new archive of the same kind over the same medium, with a copy of the
  // back-reference tables so that references continue in it.
  virtual std::unique_ptr<CArchiveBase> Clone() = 0;
  // The medium's own transfer.
  virtual void WriteBytes(const void* data, uint32_t count) = 0;
  // Answers the bytes delivered.
  virtual uint32_t ReadBytes(void* data, uint32_t count) = 0;

  bool IsLoading() const { return context_->mode == ArchiveMode::Load; }
  ArchiveMode Mode() const { return context_->mode; }

 protected:
  // For Clone: an archive that continues with a copy of another's context.
  explicit CArchiveBase(const ArchiveContext& context);
  const ArchiveContext& Context() const { return *context_; }

 private:
  // Reads a wstring into the context's scratch buffer.
  void ReadWString();
  // Throws E_UNEXPECTED unless the archive has the given mode.
  void RequireMode(ArchiveMode mode) const;

  std::unique_ptr<ArchiveContext> context_;
};
