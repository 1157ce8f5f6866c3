// The light emitting objects of a body: the body's size vector and the LEO
// records, stored as "LightEmittingObjData". The layout of a record depends on
// the document's format version: version 0x00010000 has no use-rotation byte.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/stream_transfer.h"

inline constexpr uint32_t kVersion1 = 0x00010000;
inline constexpr uint32_t kVersion2 = 0x00020000;

class CLightEmittingObjData {
 public:
  struct CLEOData {
    double Size[3] = {0, 0, 0};
    double Position[3] = {0, 0, 0};
    double Rotation[3] = {0, 0, 0};
    int32_t Shape2D = 0;
    std::u16string Name;
    bool UseRotation = false;
  };

  double size[3] = {0, 0, 0};

  uint32_t GetCount() const { return static_cast<uint32_t>(records_.size()); }
  CLEOData* GetRecord(uint32_t index) { return records_[index].get(); }
  const CLEOData* GetRecord(uint32_t index) const { return records_[index].get(); }
  CLEOData* AddRecord();
  void RemoveRecord(uint32_t index);
  void Clear() { records_.clear(); }

  // Store or load the stream form for a document of the given version.
  void Serialize(CArchiveBase& archive, uint32_t version);

 private:
  std::vector<std::unique_ptr<CLEOData>> records_;
};

inline constexpr char16_t kLeoDataStream[] = u"LightEmittingObjData";
