// The class records of the geometry's persistable classes. Each links itself
// into the process-wide list when the library loads.
#include "geometry/huddle_geom_base.h"
#include "geometry/huddle_material.h"
#include "geometry/persist_obj.h"

namespace {

constexpr uint16_t kSchema1 = 4;
constexpr uint16_t kSchema2 = 7;

CPersistObj* CreateHuddleMaterial() { return new CHuddleMaterial(); }
CPersistObj* CreateHuddleGeomBase() { return new CHuddleGeomBase(); }

// The base class is abstract: its record has no factory.
const PersistClassInfo g_persistObjInfo(u"CPersistObj", sizeof(CSchemaPersistObj), kSchema1, kSchema2, nullptr);
const PersistClassInfo g_huddleMaterialInfo(u"CHuddleMaterial", sizeof(CHuddleMaterial), kSchema1, kSchema2,
                                            &CreateHuddleMaterial);
const PersistClassInfo g_huddleGeomBaseInfo(u"CHuddleGeomBase", sizeof(CHuddleGeomBase), kSchema1, kSchema2,
                                            &CreateHuddleGeomBase);

}  // namespace

const PersistClassInfo& PersistObjClassInfo() { return g_persistObjInfo; }
const PersistClassInfo& HuddleMaterialClassInfo() { return g_huddleMaterialInfo; }
const PersistClassInfo& HuddleGeomBaseClassInfo() { return g_huddleGeomBaseInfo; }
