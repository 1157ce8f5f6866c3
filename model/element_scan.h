// The elements of a stored document that the document classes do not keep:
// what a load followed by a save would silently drop besides the members
// the lenient load reports.
#pragma once

#include <string>
#include <vector>

#include "platform/com/objidl.h"

// Paths below the root ("Notes", "TextureMan/Readme", "DataItems/DataItem0/
// Previews"), in enumeration order. Storages that cannot be opened are not
// entered (the load reports them).
std::vector<std::u16string> UnkeptElements(IStorage* root);
