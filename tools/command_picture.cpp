// vantrel texture … and vantrel preview …: a document's textures and previews
// imported from and exported to picture files.
#include <cstdio>
#include <optional>
#include <string>

#include "model/data_item_descr.h"
#include "model/model3d_descr.h"
#include "picture/picture_import.h"
#include "platform/com/utf.h"
#include "tools/command.h"
#include "tools/output.h"
#include "platform/com/owners.h"
#include "tools/document_edit.h"
#include "tools/automation_objects.h"
#include "tools/document_object.h"

namespace vantrel::cli {
namespace {

struct PictureArgs {
  std::string action;
  std::vector<std::string> operands;
  std::optional<uint32_t> item;
  bool force = false;
};

uint32_t ParseIndex(const std::string& text, const char* what) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError{std::string(what) + " '" + text + "' is not a number"};
  return static_cast<uint32_t>(std::stoul(text));
}

PictureArgs ParseArgs(const Args& args, bool allowItem) {
  PictureArgs parsed;
  OptionScan options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options.EndsOptions(a)) {
      continue;
    } else if (options.Is(a, "--force")) {
      parsed.force = true;
    } else if (options.Is(a, "--item") && allowItem) {
      if (i + 1 == args.size()) throw UsageError{"--item needs a number"};
      parsed.item = ParseIndex(args[++i], "item");
    } else if (options.IsOption(a)) {
      throw UsageError{"unknown option '" + a + "'"};
    } else if (parsed.action.empty()) {
      parsed.action = a;
    } else {
      parsed.operands.push_back(a);
    }
  }
  if (parsed.action.empty()) throw UsageError{"no action given (add, export or remove)"};
  size_t wanted = parsed.action == "add" || parsed.action == "remove" ? 2 : parsed.action == "export" ? 3 : 0;
  if (wanted == 0) throw UsageError{"unknown action '" + parsed.action + "'"};
  if (parsed.operands.size() != wanted)
    throw UsageError{parsed.action + " takes " + std::to_string(wanted) + " operands"};
  if (parsed.force && parsed.action == "export") throw UsageError{"--force is for add and remove"};
  return parsed;
}

int CheckIndex(uint32_t index, uint32_t count, const char* what, const std::string& file) {
  if (index < count) return kExitOk;
  std::fprintf(stderr, "vantrel: %s has no %s %u (it has %u)\n", file.c_str(), what, index, count);
  return kExitFailed;
}

// Text of a call's argument; null when memory runs out.
BStr PathArg(const std::string& path) { return BStr::Copy(FromUtf8(path)); }

// The texture commands on a body with textures: the document (M3DDescr) or
// one of its data items.
template <class Body>
int EditTextures(DocumentObject& doc, Body* body, const PictureArgs& args) {
  const std::string& file = args.operands[0];
  if (args.action == "add") {
    const std::string& picture = args.operands[1];
    BStr path = PathArg(picture);
    ComPtr<IDispatch> added;
    ComPtr<ITextureDescr> texture;
    HRESULT hr = path.get() ? body->AddTextureDescr(added.put()) : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = added->QueryInterface(IID_ITextureDescr, texture.put_void());
    if (SUCCEEDED(hr)) hr = texture->ImportFile(path.get());
    if (FAILED(hr)) return ReportFailure("cannot import " + picture, hr);
    if (int status = doc.Save(); status != kExitOk) return status;
    LONG count = 0;
    BStr name;
    ComPtr<IDispatch> textures;
    if (FAILED(hr = body->get_TextureDescrs(textures.put())) || FAILED(hr = CollectionCount(textures.get(), &count)) ||
        FAILED(hr = texture->get_Name(name.put())))
      return ReportFailure("cannot read the textures of " + file, hr);
    PrintOut("texture %ld: %s\n", long(count - 1), ToUtf8(name.get() ? name.get() : u"").c_str());
    return kExitOk;
  }

  uint32_t index = ParseIndex(args.operands[1], "index");
  LONG count = 0;
  ComPtr<IDispatch> textures;
  HRESULT hr = body->get_TextureDescrs(textures.put());
  if (SUCCEEDED(hr)) hr = CollectionCount(textures.get(), &count);
  if (FAILED(hr)) return ReportFailure("cannot read the textures of " + file, hr);
  if (int status = CheckIndex(index, uint32_t(count), "texture", file); status != kExitOk) return status;
  if (args.action == "export") {
    const std::string& out = args.operands[2];
    BStr path = PathArg(out);
    ComPtr<ITextureDescr> texture;
    hr = path.get() ? CollectionItem(textures.get(), LONG(index), IID_ITextureDescr, texture.put_void())
                    : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = texture->ExportFile(path.get());
    return FAILED(hr) ? ReportFailure("cannot export to " + out, hr) : kExitOk;
  }
  textures.reset();
  hr = body->RemoveTextureDescrByIndex(LONG(index));
  if (FAILED(hr)) return ReportFailure("cannot remove texture " + std::to_string(index) + " of " + file, hr);
  return doc.Save();
}

int RunTexture(const Args& raw) {
  PictureArgs args = ParseArgs(raw, true);
  const std::string& file = args.operands[0];
  // The document's own textures are an M3DDescr's; a data item's are
  // reached through an M4DDescr.
  DocumentObject doc(args.item ? DescriptorClass::M4D : DescriptorClass::M3D);
  int status = args.action == "export" ? doc.Open(file) : doc.Load(file, args.force);
  if (status != kExitOk) return status;
  if (!args.item) return EditTextures(doc, doc.M3D(), args);

  LONG items = 0;
  HRESULT hr = doc.DataItemCount(&items);
  if (FAILED(hr)) return ReportFailure("cannot read the data items of " + file, hr);
  if (*args.item >= uint32_t(items)) {
    std::fprintf(stderr, "vantrel: %s has no data item %u (it has %ld)\n", file.c_str(), *args.item, long(items));
    return kExitFailed;
  }
  ComPtr<IDataItemDescr2> item;
  if (FAILED(hr = doc.DataItem(LONG(*args.item), &item)))
    return ReportFailure("cannot read the data items of " + file, hr);
  return EditTextures(doc, item.get(), args);
}

int RunPreview(const Args& raw) {
  PictureArgs args = ParseArgs(raw, false);
  const std::string& file = args.operands[0];
  DocumentObject doc;
  int status = args.action == "export" ? doc.Open(file) : doc.Load(file, args.force);
  if (status != kExitOk) return status;

  if (args.action == "add") {
    const std::string& picture = args.operands[1];
    ComPtr<IPreview> preview;
    BStr path = PathArg(picture);
    HRESULT hr = path.get() ? doc.AddPreview(&preview) : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = preview->ImportFile(path.get());
    if (FAILED(hr)) return ReportFailure("cannot import " + picture, hr);
    if ((status = doc.Save()) != kExitOk) return status;
    LONG count = 0, size = 0;
    if (FAILED(hr = doc.PreviewCount(&count)) || FAILED(hr = preview->get_Size(&size)))
      return ReportFailure("cannot read the previews of " + file, hr);
    PrintOut("preview %ld: %ld pixels\n", long(count - 1), long(size));
    return kExitOk;
  }

  uint32_t index = ParseIndex(args.operands[1], "index");
  LONG count = 0;
  HRESULT hr = doc.PreviewCount(&count);
  if (FAILED(hr)) return ReportFailure("cannot read the previews of " + file, hr);
  if ((status = CheckIndex(index, uint32_t(count), "preview", file)) != kExitOk) return status;
  if (args.action == "export") {
    const std::string& out = args.operands[2];
    ComPtr<IPreview> preview;
    BStr path = PathArg(out);
    hr = path.get() ? doc.Preview(LONG(index), &preview) : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = preview->ExportFile(path.get());
    return FAILED(hr) ? ReportFailure("cannot export to " + out, hr) : kExitOk;
  }
  hr = doc.RemovePreview(LONG(index));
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
