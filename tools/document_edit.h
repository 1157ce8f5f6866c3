// Editing a document file in place: load it, refuse when a save would lose
// what the load could not read or what a document does not keep (unless
// forced), and replace the file whole.
#pragma once

#include <string>

#include "model/model3d_descr.h"

namespace vantrel::cli {

// Loads the file into doc. Prints what a save would lose; answers kExitOk
// when the edit may go on, else the exit status to end with.
int LoadForEdit(const std::string& file, bool force, CModel3DDescr* doc);

// Saves doc beside the file and renames it over the file, so that a failed
// save leaves the old file as it was. Answers the exit status.
int SaveInPlace(CModel3DDescr& doc, const std::string& file);

}  // namespace vantrel::cli
