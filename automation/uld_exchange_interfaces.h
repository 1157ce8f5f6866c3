// The outside ULD exchange component as M4DDescr calls it: its class, its
// dual main interface whose slot 49 names the ULD file, and the storage
// transfer interface that moves the document between the component and a
// compound file. A component that takes the place of the usual one
// implements these, with IPersistFile for writing the file.
#pragma once

#include "platform/com/objidl.h"
#include "platform/com/oleauto.h"

// {1CB11142-62C6-11D4-A254-0060086E6D73}
inline constexpr CLSID CLSID_UldExchange = {0x1CB11142, 0x62C6, 0x11D4, {0xA2, 0x54, 0x00, 0x60, 0x08, 0x6E, 0x6D, 0x73}};
// {1CB11141-62C6-11D4-A254-0060086E6D73}
inline constexpr IID IID_IUldExchange = {0x1CB11141, 0x62C6, 0x11D4, {0xA2, 0x54, 0x00, 0x60, 0x08, 0x6E, 0x6D, 0x73}};
// {115843B9-F0C3-41E7-BB50-B523E80531E3}
inline constexpr IID IID_IUldStorageTransfer = {0x115843B9, 0xF0C3, 0x41E7, {0xBB, 0x50, 0xB5, 0x23, 0xE8, 0x05, 0x31, 0xE3}};

// Slots this library never calls: they keep the used member at its place.
#define VANTREL_ULD_UNUSED_SLOT(n) virtual HRESULT UnusedSlot##n() = 0;

struct IUldExchange : IDispatch {
  // Slots 7 to 48.
  VANTREL_ULD_UNUSED_SLOT(7) VANTREL_ULD_UNUSED_SLOT(8) VANTREL_ULD_UNUSED_SLOT(9)
  VANTREL_ULD_UNUSED_SLOT(10) VANTREL_ULD_UNUSED_SLOT(11) VANTREL_ULD_UNUSED_SLOT(12)
  VANTREL_ULD_UNUSED_SLOT(13) VANTREL_ULD_UNUSED_SLOT(14) VANTREL_ULD_UNUSED_SLOT(15)
  VANTREL_ULD_UNUSED_SLOT(16) VANTREL_ULD_UNUSED_SLOT(17) VANTREL_ULD_UNUSED_SLOT(18)
  VANTREL_ULD_UNUSED_SLOT(19) VANTREL_ULD_UNUSED_SLOT(20) VANTREL_ULD_UNUSED_SLOT(21)
  VANTREL_ULD_UNUSED_SLOT(22) VANTREL_ULD_UNUSED_SLOT(23) VANTREL_ULD_UNUSED_SLOT(24)
  VANTREL_ULD_UNUSED_SLOT(25) VANTREL_ULD_UNUSED_SLOT(26) VANTREL_ULD_UNUSED_SLOT(27)
  VANTREL_ULD_UNUSED_SLOT(28) VANTREL_ULD_UNUSED_SLOT(29) VANTREL_ULD_UNUSED_SLOT(30)
  VANTREL_ULD_UNUSED_SLOT(31) VANTREL_ULD_UNUSED_SLOT(32) VANTREL_ULD_UNUSED_SLOT(33)
  VANTREL_ULD_UNUSED_SLOT(34) VANTREL_ULD_UNUSED_SLOT(35) VANTREL_ULD_UNUSED_SLOT(36)
  VANTREL_ULD_UNUSED_SLOT(37) VANTREL_ULD_UNUSED_SLOT(38) VANTREL_ULD_UNUSED_SLOT(39)
  VANTREL_ULD_UNUSED_SLOT(40) VANTREL_ULD_UNUSED_SLOT(41) VANTREL_ULD_UNUSED_SLOT(42)
  VANTREL_ULD_UNUSED_SLOT(43) VANTREL_ULD_UNUSED_SLOT(44) VANTREL_ULD_UNUSED_SLOT(45)
  VANTREL_ULD_UNUSED_SLOT(46) VANTREL_ULD_UNUSED_SLOT(47) VANTREL_ULD_UNUSED_SLOT(48)
  // Slot 49: the ULD file that the following transfer reads or writes.
  virtual HRESULT SetFilePath(BSTR path) = 0;

 protected:
  ~IUldExchange() = default;
};

#undef VANTREL_ULD_UNUSED_SLOT

struct IUldStorageTransfer : IUnknown {
  virtual HRESULT UnusedSlot3() = 0;
  virtual HRESULT UnusedSlot4() = 0;
  // Slot 5: writes the component's data into the storage.
  virtual HRESULT FillStorage(IStorage* storage) = 0;
  // Slot 6: takes the component's data from the storage.
  virtual HRESULT TakeFromStorage(IStorage* storage) = 0;

 protected:
  ~IUldStorageTransfer() = default;
};

// Where the members stand in the tables, counted from 0 over the pointers of
// the interface's table.
inline constexpr int kUldSetFilePathSlot = 49;
inline constexpr int kUldFillStorageSlot = 5;
inline constexpr int kUldTakeFromStorageSlot = 6;
