// The persistable classes of the geometry: their class records and the two
// 16-bit schema numbers every object carries.
#pragma once

#include <cstdint>

#include "storage/archive_base.h"
#include "storage/persist_class_info.h"

// The class records of the geometry, linked into the process-wide list while
// the library loads.
const PersistClassInfo& PersistObjClassInfo();        // "CPersistObj", abstract
const PersistClassInfo& HuddleMaterialClassInfo();    // "CHuddleMaterial"
const PersistClassInfo& HuddleGeomBaseClassInfo();    // "CHuddleGeomBase"

// Adds the schema numbers (0 in a new object, set when an object is read) and
// the header every Serialize starts with.
class CSchemaPersistObj : public CPersistObj {
 public:
  uint16_t SchemaNumbers[2] = {0, 0};

 protected:
  CSchemaPersistObj() = default;
  CSchemaPersistObj(const CSchemaPersistObj&) = default;
  CSchemaPersistObj& operator=(const CSchemaPersistObj&) = default;

  // The schema numbers of the object's class record, as two u16.
  void WriteSchemaHeader(CArchiveBase& ar) const {
    const PersistClassInfo& info = GetPersistClassInfo();
    ar.WriteInt16(info.schema1);
    ar.WriteInt16(info.schema2);
  }
  // Two u16, unchecked.
  static void ReadSchemaHeader(CArchiveBase& ar, uint16_t numbers[2]) {
    ar.ReadInt16(numbers[0]);
    ar.ReadInt16(numbers[1]);
  }
};
