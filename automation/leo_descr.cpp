/*
 * Gives an automation host property access to one light emitting object's record. A call asks
 * link_ for the record, hands it to a conversion or ChildMembers helper, and passes that helper's
 * HRESULT on. No value is cached here, so a get shows what the record holds at that moment and a
 * put is seen by whoever reads the record next. The object has no record until Attach, and none
 * after Detach.
 */
#include "automation/leo_descr.h"

#include <cmath>
#include <new>

#include "automation/child_members.h"
#include "automation/variant_conversions.h"

namespace {

// A rotation component below this in absolute value counts as no rotation.
constexpr double kNoRotation = 0.00001;

}  // namespace

// With nothrow new, a failed allocation leaves *out null and becomes E_OUTOFMEMORY instead of an
// exception crossing the COM boundary.
HRESULT CLEODescr::CreateInstance(CLEODescr** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) CLEODescr();
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CLEODescr::get_Parent(IDispatch** pVal) { return ChildMembers::GetParent(link_, pVal); }

// The pointer to member picks Position, Rotation or Size, so one body with one disconnect check
// serves the three getters.
HRESULT CLEODescr::GetVector(const double (Record::*vector)[3], VARIANT* out) const {
  const Record* record = link_.record();
  if (!record) return RPC_E_DISCONNECTED;
  return VectorToVariant(record->*vector, out);
}

HRESULT CLEODescr::PutVector(double (Record::*vector)[3], const VARIANT& in) {
  Record* record = link_.record();
  if (!record) return RPC_E_DISCONNECTED;
  return VariantToVector(in, record->*vector);  // changes nothing on failure
}

HRESULT CLEODescr::get_Position(VARIANT* pVal) { return GetVector(&Record::Position, pVal); }
HRESULT CLEODescr::put_Position(VARIANT newVal) { return PutVector(&Record::Position, newVal); }
HRESULT CLEODescr::get_Rotation(VARIANT* pVal) { return GetVector(&Record::Rotation, pVal); }
HRESULT CLEODescr::put_Rotation(VARIANT newVal) { return PutVector(&Record::Rotation, newVal); }
HRESULT CLEODescr::get_Size(VARIANT* pVal) { return GetVector(&Record::Size, pVal); }
HRESULT CLEODescr::put_Size(VARIANT newVal) { return PutVector(&Record::Size, newVal); }

HRESULT CLEODescr::get_Shape2D(LONG* pVal) {
  return ChildMembers::GetValue(link_.record(), pVal, [](const Record& r) { return r.Shape2D; });
}

HRESULT CLEODescr::put_Shape2D(LONG newVal) {
  return ChildMembers::PutValue(link_.record(), [&](Record& r) { r.Shape2D = newVal; });
}

// Clears the caller's string first, so a detached object leaves null there and not a stale
// pointer.
HRESULT CLEODescr::get_Name(BSTR* pVal) {
  if (pVal) *pVal = nullptr;
  const Record* record = link_.record();
  if (!record) return RPC_E_DISCONNECTED;
  return ChildMembers::GetName(record->Name, pVal);
}

HRESULT CLEODescr::put_Name(BSTR newVal) {
  Record* record = link_.record();
  if (!record) return RPC_E_DISCONNECTED;
  return ChildMembers::PutName(record->Name, newVal);
}

HRESULT CLEODescr::get_UseRotation(VARIANT_BOOL* pVal) {
  return ChildMembers::GetValue(link_.record(), pVal,
                                [](const Record& r) { return r.UseRotation ? VARIANT_TRUE : VARIANT_FALSE; });
}

HRESULT CLEODescr::put_UseRotation(VARIANT_BOOL newVal) {
  return ChildMembers::PutValue(link_.record(), [&](Record& r) { r.UseRotation = newVal != 0; });
}

// Each component is tested on its own and not as a vector length: 9e-6 on all three axes is still
// no rotation, while a single 0.00001 is one because the comparison is strict.
HRESULT CLEODescr::get_HasRotation(VARIANT_BOOL* pVal) {
  return ChildMembers::GetValue(link_.record(), pVal, [](const Record& r) {
    bool rotated = false;
    // Written as "not below" so that a NaN component counts as a rotation.
    for (double component : r.Rotation) rotated = rotated || !(std::fabs(component) < kNoRotation);
    return rotated ? VARIANT_TRUE : VARIANT_FALSE;
  });
}
