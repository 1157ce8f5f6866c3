// The persistable material of a triangle geometry's material list.
#pragma once

#include "geometry/material.h"
#include "geometry/persist_obj.h"

class ReadLimit;

class CHuddleMaterial : public CSchemaPersistObj, public CMaterial {
 public:
  CHuddleMaterial() = default;
  explicit CHuddleMaterial(const CMaterial& material) : CMaterial(material) {}
  CHuddleMaterial(const CHuddleMaterial&) = default;
  CHuddleMaterial& operator=(const CHuddleMaterial&) = default;

  const PersistClassInfo& GetPersistClassInfo() const override { return HuddleMaterialClassInfo(); }
  // The material record: colour records, reflectance, transmittance, the
  // TexID text, calculation points, flags and the reserved bytes. It carries
  // no schema numbers of its own, and LeoID is not part of it.
  void Serialize(CArchiveBase& ar) override;

  void Store(CArchiveBase& ar) const;
  // Reads one record within the limit; the material changes only when the
  // whole record has been read.
  void Load(CArchiveBase& ar, ReadLimit& limit);

  // Bytes of a record whose TexID text is empty.
  static constexpr uint64_t kMinRecordSize = 111;
};
