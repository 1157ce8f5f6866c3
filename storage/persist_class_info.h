// Persistable objects and their class records. Every persistable class has
// one static PersistClassInfo; each record links itself into one process-wide
// list while the library loads, so that an archive can create an object from
// the class name it reads (the object references of CArchiveBase).
#pragma once

#include <cstddef>
#include <cstdint>

class CArchiveBase;
class CPersistObj;

class PersistClassInfo {
 public:
  using Factory = CPersistObj* (*)();

  // Links the record in at the head of the list. Records are static objects;
  // the list head is constant-initialised, so a record may be constructed in
  // any order of static initialisation. The list is complete before any
  // archive exists and only read afterwards.
  PersistClassInfo(const char16_t* className, uint32_t objectSize, uint16_t schema1, uint16_t schema2, Factory factory);
  // Unlinks the record, so that a module that goes away leaves no dangling entry.
  ~PersistClassInfo();
  PersistClassInfo(const PersistClassInfo&) = delete;
  PersistClassInfo& operator=(const PersistClassInfo&) = delete;

  // The head of the list, or null; Next() walks it.
  static const PersistClassInfo* First();
  const PersistClassInfo* Next() const { return next_; }
  // The first record whose name equals the given units exactly
  // (case-sensitive, whole string), or null.
  static const PersistClassInfo* Find(const char16_t* className, size_t length);

  const char16_t* const className;
  const uint32_t objectSize;
  const uint16_t schema1;
  const uint16_t schema2;
  const Factory factory;  // null for an abstract class

 private:
  PersistClassInfo* next_;
};

// Base of every persistable class. The virtual operations stand in this
// order: class record, destructor, Serialize, the hook. The persistable
// classes themselves (with their schema numbers and records) live in the
// layers above.
class CPersistObj {
 public:
  virtual const PersistClassInfo& GetPersistClassInfo() const = 0;
  virtual ~CPersistObj() = default;
  // Writes or reads the object's fields in the direction of the archive.
  virtual void Serialize(CArchiveBase& ar) = 0;
  // Does nothing in every class of the system.
  virtual void PersistHook() {}

 protected:
  CPersistObj() = default;
  CPersistObj(const CPersistObj&) = default;
  CPersistObj& operator=(const CPersistObj&) = default;
};
