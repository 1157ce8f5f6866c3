// Shell path functions over the system's UTF-16 paths. Both `\` and `/`
// separate components; a new separator is the kind the path already uses
// (`\` when it has none). Functions that write a path take a buffer of
// MAX_PATH (260) characters: a longer result fails and the buffer is never
// written past. Paths are looked up on disk as os_path.h describes.
#pragma once

#include "platform/com/types.h"

// True when the path (the whole string, folders included) matches one of the
// patterns of spec, separated by ';' (leading blanks of each are skipped).
// Wildcards as in wildcard.h; case is ignored.
PLATFORM_API BOOL PathMatchSpecW(LPCWSTR file, LPCWSTR spec);

// True when a file or folder exists at the path, in any spelling of case.
PLATFORM_API BOOL PathFileExistsW(LPCWSTR path);

// Joins folder and file into dest (MAX_PATH characters) and removes "." and
// ".." components. An absolute file is used unchanged (one that starts at the
// root takes the folder's drive). Answers dest, or null with dest emptied
// when the result does not fit or both inputs are null.
PLATFORM_API LPWSTR PathCombineW(LPWSTR dest, LPCWSTR folder, LPCWSTR file);

// The last component (with a trailing separator, if the path ends with one);
// the path itself when it has no component.
PLATFORM_API LPWSTR PathFindFileNameW(LPCWSTR path);

// The last '.' of the last component, or the terminator when it has none (a
// blank after the dot means no extension).
PLATFORM_API LPWSTR PathFindExtensionW(LPCWSTR path);

// Cuts off the last component and its separator, keeping a root; false when
// nothing was removed.
PLATFORM_API BOOL PathRemoveFileSpecW(LPWSTR path);

// Replaces (or appends) the extension; extension includes its dot. False,
// with path unchanged, when the result would not fit in MAX_PATH.
PLATFORM_API BOOL PathRenameExtensionW(LPWSTR path, LPCWSTR extension);

PLATFORM_API void PathRemoveExtensionW(LPWSTR path);

// Lower-cases a path that holds no lower-case letter; true when it did.
PLATFORM_API BOOL PathMakePrettyW(LPWSTR path);
