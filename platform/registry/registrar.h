// The registrar: runs registration scripts (the .rgs language) against the
// registry store, in register or unregister mode.
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {DECC9AB2-3180-4026-BC99-01B3CBF7656C} = s 'Palvio M3DDescr Class'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Apartment'
//         }
//       }
//     }
//   }
//
// Roots: HKCR, HKCU, HKLM, HKU or their long names. A key is
// `[ForceRemove|NoRemove] name [= type 'value'] [{ ... }]`, a named value
// `[NoRemove] val name = type 'value'`, a deletion `Delete name`. Types: s
// (REG_SZ), e (REG_EXPAND_SZ), d (REG_DWORD: decimal, or hexadecimal with 0x),
// b (REG_BINARY: hexadecimal digit pairs), m (REG_MULTI_SZ: strings separated
// by \0). Tokens are separated by white space; a name or value in single
// quotes may hold spaces, with '' for a quote. Keywords, roots and types are
// case-insensitive. A key name is one level: it may not contain `\`.
// `%NAME%` is replaced by the value of the replacement NAME (looked up
// case-insensitively) in the script text before it is read, and `%%` stands
// for one percent sign; replaced text is not searched for replacements again.
//
// Register mode creates each key and sets its values; ForceRemove first
// deletes the key with all its subkeys; Delete deletes the named key with its
// subkeys. Unregister mode deletes each named key with its subkeys, except
// NoRemove keys, which stay while their listed subkeys and values are removed;
// NoRemove values stay too; keys already gone are skipped.
//
// Runs of scripts take turns across threads and processes (a lock file in the
// registry folder), so that two registrations of one class do not tear down
// each other's keys. A module's whole registration or unregistration (its
// scripts and its type library) takes one turn with RegistrationTurn.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"

// Holds the registrar's turn while it lives: other threads and processes
// wait until it is destroyed. The holding thread may take it again.
class RegistrationTurn {
 public:
  RegistrationTurn();
  ~RegistrationTurn();
  RegistrationTurn(const RegistrationTurn&) = delete;
  RegistrationTurn& operator=(const RegistrationTurn&) = delete;
};

struct RegistrarReplacement {
  std::u16string name;
  std::u16string value;
};
using RegistrarReplacements = std::vector<RegistrarReplacement>;

struct RegistrarError {
  size_t line = 0;    // 1-based position in the script text as written
  size_t column = 0;  // 1-based, in UTF-16 code units
  std::string message;
};

// A script that cannot be read (syntax, unknown replacement, bad number)
// answers DISP_E_EXCEPTION before anything is written. A registry call that
// fails stops the run and answers HRESULT_FROM_WIN32 of its error; what was
// written before stays. error, when given, receives the position and reason.
HRESULT RunRegistrationScript(std::u16string_view script, const RegistrarReplacements& replacements, bool reg,
                              RegistrarError* error);

// The same for a script stored as bytes (a "REGISTRY" resource): UTF-16LE with
// a byte-order mark, else UTF-8.
HRESULT RunRegistrationScriptBytes(const void* data, size_t size, const RegistrarReplacements& replacements,
                                   bool reg, RegistrarError* error);

// Runs the "REGISTRY" resource id of the module file at modulePath (see
// module_resources.h), as a module's DllRegisterServer does. The replacements
// "Module" (modulePath with each ' doubled, so that it stays one quoted value)
// and "Module_Raw" (modulePath unchanged) are added unless replacements
// already name them. A missing resource answers the HRESULT of its lookup,
// such as HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND).
HRESULT RunRegistrationResource(std::u16string_view modulePath, uint32_t id, const RegistrarReplacements& replacements,
                                bool reg, RegistrarError* error);
