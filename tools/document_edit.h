// Editing a document file in place: load it, refuse when a save would lose
// what the load could not read or what a document does not keep (unless
// forced), and replace the file whole; saving a document over a file; and
// loading a file only to read it.
#pragma once

#include <functional>
#include <string>

#include "model/model3d_descr.h"

namespace vantrel::cli {

// Holds the file for the edit until SaveInPlace (or the process's end): an
// edit of the same file by another process waits its turn, a few seconds
// at most (then fails with STG_E_SHAREVIOLATION), and loads the file the
// one before saved. Then loads the file into doc. Prints what a save would
// lose; answers kExitOk when the edit may go on, else the exit status to end
// with.
int LoadForEdit(const std::string& file, bool force, CModel3DDescr* doc);

// Loads the file into doc to read it, warning of each member that could not
// be read and is left out. Answers the exit status (kExitOk to go on).
int LoadForReading(const std::string& file, CModel3DDescr* doc);

// The warnings of LoadForReading for a document loaded from file.
void WarnOfLeftOut(const std::string& file, const CModel3DDescr& doc);

// Saves doc beside the file under a name of its own and renames it over the
// file once synced, so that a failed save leaves the old file as it was. The
// file keeps its mode; a symbolic link is followed and its target replaced.
// Holds the file while saving (waiting as LoadForEdit), and lets go of it
// after. Answers the exit status.
int SaveInPlace(CModel3DDescr& doc, const std::string& file);

// The same for a save made by another writer (an automation object's
// SaveFile, which saves as the document's save above): save is called with
// the file's path while the file is held.
int SaveInPlace(const std::function<HRESULT(const std::u16string& path)>& save, const std::string& file);

// Whether a file (or a symbolic link, even a dangling one) is at the path,
// spelt as the document's save would find it.
bool FileIsThere(const std::string& file);

}  // namespace vantrel::cli
