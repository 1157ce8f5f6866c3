#include "model/light_emitting_obj_data.h"

namespace {

// Fields of a record before its name: nine doubles and the shape code.
constexpr uint64_t kRecordFixedBytes = 9 * 8 + 4;

void Doubles(CArchiveBase& archive, double* values) {
  for (int i = 0; i < 3; ++i) {
    if (archive.IsLoading())
      values[i] = ReadF64(archive);
    else
      archive.WriteDouble(values[i]);
  }
}

}  // namespace

CLightEmittingObjData::CLEOData* CLightEmittingObjData::AddRecord() {
  records_.push_back(std::make_unique<CLEOData>());
  return records_.back().get();
}

void CLightEmittingObjData::RemoveRecord(uint32_t index) { records_.erase(records_.begin() + index); }

void CLightEmittingObjData::Serialize(CArchiveBase& archive, uint32_t version) {
  bool hasUseRotation = version != kVersion1;
  Doubles(archive, size);
  if (!archive.IsLoading()) {
    archive.WriteInt32(static_cast<int32_t>(records_.size()));
    for (auto& r : records_) {
      Doubles(archive, r->Size);
      Doubles(archive, r->Position);
      Doubles(archive, r->Rotation);
      archive.WriteInt32(r->Shape2D);
      archive.WriteString(r->Name);
      if (hasUseRotation) archive.WriteInt8(static_cast<unsigned char>(r->UseRotation ? 1 : 0));
    }
    return;
  }
  records_.clear();
  int32_t count = ReadI32(archive);
  // A count beyond what the stream can hold fails now, before any record is
  // made: each record takes at least its fixed fields and a string count.
  if (count > 0 && static_cast<uint64_t>(count) * (kRecordFixedBytes + 4) > BytesLeft(archive))
    ThrowArchiveError(STG_E_DOCFILECORRUPT);
  for (int32_t i = 0; i < count; ++i) {
    auto r = std::make_unique<CLEOData>();
    Doubles(archive, r->Size);
    Doubles(archive, r->Position);
    Doubles(archive, r->Rotation);
    r->Shape2D = ReadI32(archive);
    r->Name = ReadText(archive);
    if (hasUseRotation) r->UseRotation = ReadU8(archive) != 0;
    records_.push_back(std::move(r));
  }
}
