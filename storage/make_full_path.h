// Turning a file name found inside an imported file into the full path of an
// existing file.
#pragma once

#include "platform/com/types.h"

// The name is text in the thread's ANSI code page; it is joined to the folder
// (an absolute name is used as it is) into out, a buffer of MAX_PATH wide
// characters. False when the name is null or empty, cannot be converted, the
// path does not fit, or nothing exists at the path. A lack of memory throws
// std::bad_alloc, for the operation that owns the call to answer.
//
// On success out holds the path with each existing component spelled as it
// is on disk (the name is looked up ignoring case). The original platform
// lower-cases the path here, which on a file system that ignores case names
// the same file; on this one a lower-cased path would name no file, so the
// spelling on disk is answered instead.
bool MakeFullPath(LPCSTR name, LPCWSTR folder, LPWSTR out);
