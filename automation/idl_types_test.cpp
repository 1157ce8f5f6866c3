// The interface header and every document header in one translation unit:
// the records and enumerations the documents store are the type library's
// own, declared once.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <type_traits>

#include "VantrelLib.h"
#include "automation/geometry_queries.h"  // GT_* from the library
#include "model/attribute_store.h"
#include "model/data_item_descr.h"
#include "model/descriptor_xml.h"
#include "model/element_scan.h"
#include "model/geometry_kind.h"
#include "model/light_emitting_obj_data.h"
#include "model/load_issues.h"
#include "model/model3d_descr.h"
#include "model/model3d_descr_base.h"
#include "model/picture_binding.h"
#include "model/preview_data.h"
#include "model/sat_text_check.h"
#include "model/sat_volume.h"
#include "model/storage_walk.h"
#include "model/stream_transfer.h"
#include "model/texture_data.h"
#include "model/transformation_data.h"

namespace {

static_assert(std::is_same_v<std::remove_all_extents_t<decltype(RotateParamsBlock::axes)>, tagAxisRotateParameters>);
static_assert(std::is_same_v<decltype(TextureParams::Spectrum), _SPECTRUM>);
static_assert(std::is_same_v<decltype(_SPECTRUM::Type), tagSpectrumType>);
// The stored rotation-limits block is three records of 36 bytes; the record
// itself keeps the library's 40-byte layout.
static_assert(sizeof(RotateParamsBlock) == 3 * sizeof(tagAxisRotateParameters) && sizeof(tagAxisRotateParameters) == 40);
static_assert(sizeof(_SPECTRUM) == 664 && offsetof(_SPECTRUM, Values) == 16);

// Builds T by default-initialisation over bytes that are not zero, so a
// field the document relies on being zero shows when it is left alone.
template <class T, class Check>
void OnDirtyMemory(Check check) {
  alignas(T) unsigned char memory[sizeof(T)];
  std::memset(memory, 0xAB, sizeof memory);
  T* object = new (memory) T;
  check(*object);
  object->~T();
}

TEST(IdlTypes, DocumentRecordsStartZeroed) {
  OnDirtyMemory<RotateParamsBlock>([](const RotateParamsBlock& block) {
    for (const tagAxisRotateParameters& axis : block.axes) {
      EXPECT_EQ(axis.bIsRotatable, 0);
      EXPECT_EQ(axis.dMin, 0.0);
      EXPECT_EQ(axis.dMax, 0.0);
      EXPECT_EQ(axis.dStep, 0.0);
      EXPECT_EQ(axis.dDefaultAngle, 0.0);
    }
  });
  OnDirtyMemory<TextureParams>([](const TextureParams& params) {
    EXPECT_EQ(params.Spectrum.ColorTemperature, 0.0);
    EXPECT_EQ(params.Spectrum.Type, GenericSpectrum);
    for (double value : params.Spectrum.Values) EXPECT_EQ(value, 0.0);
    EXPECT_EQ(params.TextureParamType, TextureParamMaterial);
  });
}

}  // namespace
