// What a lenient load left out: one entry per element present in the
// storage that could not be read, with the element's path below the loaded
// storage ("TextureMan/Texture1", "DataItems/DataItem0/LightEmittingObjData")
// and the reason.
#pragma once

#include <string>
#include <vector>

#include "model/medium_failure.h"
#include "platform/com/hresult.h"
#include "platform/com/objidl.h"

struct LoadIssue {
  std::u16string element;
  HRESULT hr;
};
using LoadIssues = std::vector<LoadIssue>;

// A member that could not be read for want of memory is not damaged: the
// load that met it fails whole instead of leaving the member out.
inline bool IsMemoryFailure(HRESULT hr) { return hr == E_OUTOFMEMORY || hr == STG_E_INSUFFICIENTMEMORY; }

// E_OUTOFMEMORY when an issue is a memory failure, else S_OK.
inline HRESULT MemoryFailureOf(const LoadIssues& issues) {
  for (const LoadIssue& issue : issues)
    if (IsMemoryFailure(issue.hr)) return E_OUTOFMEMORY;
  return S_OK;
}

inline void AppendIssues(LoadIssues* to, const std::u16string& prefix, const LoadIssues& from) {
  if (!to) return;
  for (const LoadIssue& issue : from) to->push_back({prefix + u"/" + issue.element, issue.hr});
}

// An element that failed to load: a failure that ends the load is answered;
// any other is noted (when issues are kept) and the load goes on (S_OK).
inline HRESULT NoteOrEnd(LoadIssues* issues, const std::u16string& element, HRESULT hr) {
  if (EndsLoad(hr)) return hr;
  if (issues) issues->push_back({element, hr});
  return S_OK;
}
