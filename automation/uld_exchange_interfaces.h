// The outside ULD exchange component as M4DDescr calls it: its class, its
// dual main interface whose slot 49 names the ULD file, and the storage
// transfer interface that moves the document between the component and a
// compound file. A component that takes the place of the usual one
// implements these, with IPersistFile for writing the file.
#pragma once

#include "platform/com/objidl.h"
#include "platform/com/oleauto.h"

// {1CB11142-62C6-11D4-A254-0060086E6D73}
inline constexpr CLSID CLSID_UldExchange = {
    0x1CB11142, 0x62C6, 0x11D4, {0xA2, 0x54, 0x00, 0x60, 0x08, 0x6E, 0x6D, 0x73}};
// {1CB11141-62C6-11D4-A254-0060086E6D73}
inline constexpr IID IID_IUldExchange = {0x1CB11141, 0x62C6, 0x11D4, {0xA2, 0x54, 0x00, 0x60, 0x08, 0x6E, 0x6D, 0x73}};
// {115843B9-F0C3-41E7-BB50-B523E80531E3}
inline constexpr IID IID_IUldStorageTransfer = {
    0x115843B9, 0xF0C3, 0x41E7, {0xBB, 0x50, 0xB5, 0x23, 0xE8, 0x05, 0x31, 0xE3}};

// The slots 7 to 48 of the main interface, which this library never calls:
// X(n) for each. They keep the used member at its place; a component
// defines them with the same list.
// clang-format off
#define VANTREL_ULD_UNUSED_SLOTS(X)                                                                      \
  X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23)     \
  X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31) X(32) X(33) X(34) X(35) X(36) X(37) X(38) X(39) X(40) \
  X(41) X(42) X(43) X(44) X(45) X(46) X(47) X(48)
// clang-format on

#define VANTREL_ULD_DECLARE_SLOT(n) virtual HRESULT UnusedSlot##n() = 0;

struct IUldExchange : IDispatch {
  VANTREL_ULD_UNUSED_SLOTS(VANTREL_ULD_DECLARE_SLOT)
  // Slot 49: the ULD file that the following transfer reads or writes.
  virtual HRESULT SetFilePath(BSTR path) = 0;

 protected:
  ~IUldExchange() = default;
};

#undef VANTREL_ULD_DECLARE_SLOT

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
