// vantrel texture … and vantrel preview …: a document's textures and previews
// imported from and exported to picture files.
#include <cstdio>
#include <optional>
#include <string>

#include "platform/com/owners.h"
#include "platform/com/utf.h"
#include "tools/arguments.h"
#include "tools/automation_objects.h"
#include "tools/command.h"
#include "tools/descriptor_document.h"
#include "tools/document_edit.h"
#include "tools/output.h"

namespace vantrel::cli {
namespace {

// The checked command line of either command. ParseArgs guarantees the operand count for the
// action, so later code indexes operands without testing: [0] is FILE, [1] the picture for add or
// the index for export and remove, [2] the output path of export.
struct PictureArgs {
  std::string action;
  std::vector<std::string> operands;
  // Empty means the document's own textures. An optional is needed because 0 is a valid item
  // number.
  std::optional<LONG> item;
  bool force = false;
};

// Accepts plain decimal digits only, so "-1", "+1" and "" are usage errors and the result is never
// negative. With at most nine digits the largest value is 999999999, which fits a 32-bit LONG and
// keeps std::stol from throwing. Leading zeros are accepted: "007" gives 7.
LONG ParseIndex(const std::string& text, const char* what) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError{std::string(what) + " '" + text + "' is not a number"};
  return static_cast<LONG>(std::stol(text));
}

PictureArgs ParseArgs(const Args& args, bool allowItem) {
  const ParsedArguments given =
      allowItem ? ParseArguments(args, {{"--force"}, {"--item", {}, "a number"}}) : ParseArguments(args, {{"--force"}});
  PictureArgs parsed;
  parsed.force = given.Has("--force");
  if (given.Has("--item")) parsed.item = ParseIndex(given.Value("--item"), "item");
  if (given.Operands().empty()) throw UsageError{"no action given (add, export or remove)"};
  parsed.action = given.Operands()[0];
  parsed.operands.assign(given.Operands().begin() + 1, given.Operands().end());
  // The count includes FILE: add FILE PICTURE and remove FILE INDEX make 2, export FILE INDEX OUT
  // makes 3. Zero marks an unknown action, so it must be tested before the count is compared.
  size_t wanted = parsed.action == "add" || parsed.action == "remove" ? 2 : parsed.action == "export" ? 3 : 0;
  if (wanted == 0) throw UsageError{"unknown action '" + parsed.action + "'"};
  if (parsed.operands.size() != wanted)
    throw UsageError{parsed.action + " takes " + std::to_string(wanted) + " operands"};
  if (parsed.force && parsed.action == "export") throw UsageError{"--force is for add and remove"};
  return parsed;
}

// export only reads; add and remove edit the file in place. The document's
// own textures and previews are an M3DDescr's (or, for a file named as a
// composite, the previews an M4DDescr's); a data item's textures are reached
// through an M4DDescr.
int OpenDocument(const PictureArgs& args, DescriptorClass kind, DescriptorDocument* doc) {
  const std::string& file = args.operands[0];
  // Editing goes through LoadForEdit, which gets the --force choice because a save may follow.
  // Export never saves, so the plain load below is enough for it.
  if (args.action != "export")
    return doc->Open(kind, file, [&](CModel3DDescr& document) { return LoadForEdit(file, args.force, &document); });
  return doc->Open(kind, file, [&](CModel3DDescr& document) {
    HRESULT hr = document.LoadFromFile(FromUtf8(file).c_str());
    return FAILED(hr) ? ReportFailure("cannot load " + file, hr) : kExitOk;
  });
}

// Tests the upper bound only and relies on ParseIndex to rule out negative numbers. With a count
// of 2, indexes 0 and 1 pass and 2 is refused; an empty collection refuses every index. The
// message is printed here, so callers just return the status.
int CheckIndex(LONG index, LONG count, const char* what, const std::string& file) {
  if (index < count) return kExitOk;
  std::fprintf(stderr, "vantrel: %s has no %s %ld (it has %ld)\n", file.c_str(), what, long(index), long(count));
  return kExitFailed;
}

// Text of a call's argument; null when memory runs out.
BStr PathArg(const std::string& path) { return BStr::Copy(FromUtf8(path)); }

// The count of a collection property.
template <class Owner, class Member>
HRESULT CountOf(Owner* owner, Member collection, ComPtr<IDispatch>* items, LONG* count) {
  // The getter comes in as a member pointer, so the same helper serves the textures of a document,
  // those of a data item, and the data items of a composite. The collection stays in items for the
  // caller to fetch elements from.
  HRESULT hr = (owner->*collection)(items->put());
  return FAILED(hr) ? hr : CollectionCount(items->get(), count);
}

// The texture commands on a body with textures: the document (M3DDescr) or
// one of its data items.
template <class Body>
int EditTextures(DescriptorDocument& doc, Body* body, const PictureArgs& args) {
  const std::string& file = args.operands[0];
  ComPtr<IDispatch> textures;
  LONG count = 0;
  // Read before any change: add reports this count as the new texture's index, and export and
  // remove check their index against it.
  HRESULT hr = CountOf(body, &Body::get_TextureDescrs, &textures, &count);
  if (FAILED(hr)) return ReportFailure("cannot read the textures of " + file, hr);

  if (args.action == "add") {
    const std::string& picture = args.operands[1];
    BStr path = PathArg(picture);
    ComPtr<IDispatch> added;
    ComPtr<ITextureDescr> texture;
    // The path text is tested first, so running out of memory for it adds no texture. Each later
    // step runs only if the one before succeeded, and a failed import returns before doc.Save, so
    // the half-made texture is not written to FILE.
    hr = path.get() ? body->AddTextureDescr(added.put()) : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = added->QueryInterface(IID_ITextureDescr, texture.put_void());
    if (SUCCEEDED(hr)) hr = texture->ImportFile(path.get());
    if (FAILED(hr)) return ReportFailure("cannot import " + picture, hr);
    // The line reporting the new texture is printed only after the save went through. With three
    // textures before the call it begins "texture 3", since indexes count from 0.
    if (int status = doc.Save(); status != kExitOk) return status;
    BStr name;
    if (FAILED(hr = texture->get_Name(name.put()))) return ReportFailure("cannot read the textures of " + file, hr);
    PrintOut("texture %ld: %s\n", long(count), ToUtf8(name.str()).c_str());
    return kExitOk;
  }

  // Parsed only now because for add the same operand is a picture path, not a number.
  const LONG index = ParseIndex(args.operands[1], "index");
  if (int status = CheckIndex(index, count, "texture", file); status != kExitOk) return status;
  if (args.action == "export") {
    const std::string& out = args.operands[2];
    BStr path = PathArg(out);
    ComPtr<ITextureDescr> texture;
    hr = path.get() ? CollectionItem(textures.get(), index, IID_ITextureDescr, &texture) : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = texture->ExportFile(path.get());
    return FAILED(hr) ? ReportFailure("cannot export to " + out, hr) : kExitOk;
  }
  // Changes only the loaded document; the save that follows puts the removal into FILE. Success
  // prints nothing.
  hr = body->RemoveTextureDescrByIndex(index);
  if (FAILED(hr)) return ReportFailure("cannot remove texture " + std::to_string(index) + " of " + file, hr);
  return doc.Save();
}

int RunTexture(const Args& raw) {
  const PictureArgs args = ParseArgs(raw, true);
  const std::string& file = args.operands[0];
  DescriptorDocument doc;
  // The class opened here must match the accessor used below: OneBody() without --item,
  // Composite() with it.
  int status = OpenDocument(args, args.item ? DescriptorClass::kComposite : DescriptorClass::kOneBody, &doc);
  if (status != kExitOk) return status;
  if (!args.item) return EditTextures(doc, doc.OneBody(), args);

  ComPtr<IDispatch> items;
  LONG count = 0;
  HRESULT hr = CountOf(doc.Composite(), &IM4DDescr2::get_DataItemDescrs, &items, &count);
  if (FAILED(hr)) return ReportFailure("cannot read the data items of " + file, hr);
  if (*args.item >= count) {
    std::fprintf(stderr, "vantrel: %s has no data item %ld (it has %ld)\n", file.c_str(), long(*args.item),
                 long(count));
    return kExitFailed;
  }
  // This interface has the same texture methods as the one-body descriptor, which lets
  // EditTextures be instantiated for both. The item is edited through its own pointer, but the
  // save goes through doc, which holds the whole composite.
  ComPtr<IDataItemDescr3> item;
  if (FAILED(hr = CollectionItem(items.get(), *args.item, IID_IDataItemDescr3, &item)))
    return ReportFailure("cannot read the data items of " + file, hr);
  return EditTextures(doc, item.get(), args);
}

int RunPreview(const Args& raw) {
  const PictureArgs args = ParseArgs(raw, false);
  const std::string& file = args.operands[0];
  DescriptorDocument doc;
  int status = OpenDocument(args, DescriptorClassOfName(file), &doc);
  if (status != kExitOk) return status;
  ComPtr<IDispatch> previews;
  LONG count = 0;
  // Fetches the collection and its count in one visit; previews and count are captured by
  // reference and stay valid for the branches below.
  HRESULT hr = doc.OnDescriptor([&](auto* descriptor) {
    HRESULT got = descriptor->get_Previews(previews.put());
    return FAILED(got) ? got : CollectionCount(previews.get(), &count);
  });
  if (FAILED(hr)) return ReportFailure("cannot read the previews of " + file, hr);

  if (args.action == "add") {
    const std::string& picture = args.operands[1];
    BStr path = PathArg(picture);
    ComPtr<IDispatch> added;
    ComPtr<IPreview> preview;
    // As with textures, the path is allocated before the document is touched, and a failure up to
    // the import returns without saving.
    hr = path.get() ? doc.OnDescriptor([&](auto* descriptor) { return descriptor->AddPreview(added.put()); })
                    : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = added->QueryInterface(IID_IPreview, preview.put_void());
    if (SUCCEEDED(hr)) hr = preview->ImportFile(path.get());
    if (FAILED(hr)) return ReportFailure("cannot import " + picture, hr);
    if ((status = doc.Save()) != kExitOk) return status;
    LONG size = 0;
    if (FAILED(hr = preview->get_Size(&size))) return ReportFailure("cannot read the previews of " + file, hr);
    PrintOut("preview %ld: %ld pixels\n", long(count), long(size));
    return kExitOk;
  }

  const LONG index = ParseIndex(args.operands[1], "index");
  if ((status = CheckIndex(index, count, "preview", file)) != kExitOk) return status;
  if (args.action == "export") {
    const std::string& out = args.operands[2];
    BStr path = PathArg(out);
    ComPtr<IPreview> preview;
    hr = path.get() ? CollectionItem(previews.get(), index, IID_IPreview, &preview) : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = preview->ExportFile(path.get());
    return FAILED(hr) ? ReportFailure("cannot export to " + out, hr) : kExitOk;
  }
  // Lets go of the collection before the descriptor changes it. Only index is needed from here on,
  // so export, which reads from previews, has to be handled above this line.
  previews.reset();
  hr = doc.OnDescriptor([&](auto* descriptor) { return descriptor->RemovePreviewByIndex(index); });
  if (FAILED(hr)) return ReportFailure("cannot remove preview " + std::to_string(index) + " of " + file, hr);
  return doc.Save();
}

// Help text shared by both commands.
#define VANTREL_PICTURE_FILES_HELP \
    "Pictures are read from .bmp, .dib, .jpg, .jpeg, .gif, .tga, .tif, .tiff\n" \
    "and .pcx files and written to .bmp, .jpg, .tga and .tif files. A stored\n" \
    "picture that is a GIF cannot be exported.\n" \
    "\n" \
    "add and remove save the file in place; the file is replaced whole. When\n" \
    "the file holds what a save would lose, they refuse unless --force is given.\n"

// VANTREL_PICTURE_FILES_HELP consists of string literals alone, so the compiler joins it to the
// text before it; the "\n" in front leaves a blank line between the two parts.
const CommandRegistration kTexture({
    "texture",
    "texture add FILE PICTURE | export FILE INDEX OUT | remove FILE INDEX [--item N]",
    "Adds, exports or removes a texture of an M3D or M4D file; indexes count\n"
    "from 0. add appends a texture and imports the picture into it: the\n"
    "texture takes the file's name without its extension, a new id and a\n"
    "64 x 64 preview; a .dtf texture file is loaded whole. --item N works on\n"
    "the textures of data item N of a composite.\n"
    "\n" VANTREL_PICTURE_FILES_HELP,
    RunTexture,
});

// There is no --item in this usage because RunPreview calls ParseArgs with allowItem false.
const CommandRegistration kPreview({
    "preview",
    "preview add FILE PICTURE | export FILE INDEX OUT | remove FILE INDEX",
    "Adds, exports or removes a preview of an M3D or M4D file; indexes count\n"
    "from 0.\n"
    "\n" VANTREL_PICTURE_FILES_HELP,
    RunPreview,
});

}  // namespace
}  // namespace vantrel::cli
