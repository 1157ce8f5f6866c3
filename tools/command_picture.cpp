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
#include "tools/document_edit.h"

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

// The body whose textures are meant: the document, or its data item.
int SelectBody(CModel3DDescr& doc, const PictureArgs& args, CModel3DDescrBase** body) {
  *body = &doc;
  if (!args.item) return kExitOk;
  if (*args.item >= doc.GetDataItemCount()) {
    std::fprintf(stderr, "vantrel: %s has no data item %u (it has %u)\n", args.operands[0].c_str(), *args.item,
                 doc.GetDataItemCount());
    return kExitFailed;
  }
  *body = doc.GetDataItem(*args.item);
  return kExitOk;
}

// export only reads; add and remove edit the file in place.
int LoadDocument(const PictureArgs& args, CModel3DDescr* doc) {
  const std::string& file = args.operands[0];
  if (args.action != "export") return LoadForEdit(file, args.force, doc);
  HRESULT hr = doc->LoadFromFile(FromUtf8(file).c_str());
  return FAILED(hr) ? ReportFailure("cannot load " + file, hr) : kExitOk;
}

int CheckIndex(uint32_t index, uint32_t count, const char* what, const std::string& file) {
  if (index < count) return kExitOk;
  std::fprintf(stderr, "vantrel: %s has no %s %u (it has %u)\n", file.c_str(), what, index, count);
  return kExitFailed;
}

int RunTexture(const Args& raw) {
  PictureArgs args = ParseArgs(raw, true);
  const std::string& file = args.operands[0];
  CModel3DDescr doc;
  int status = LoadDocument(args, &doc);
  if (status != kExitOk) return status;
  CModel3DDescrBase* body = nullptr;
  if ((status = SelectBody(doc, args, &body)) != kExitOk) return status;

  if (args.action == "add") {
    const std::string& picture = args.operands[1];
    CTextureData* texture = body->AddTexture();
    HRESULT hr = ImportTextureFile(FromUtf8(picture).c_str(), texture);
    if (FAILED(hr)) return ReportFailure("cannot import " + picture, hr);
    if ((status = SaveInPlace(doc, file)) != kExitOk) return status;
    PrintOut("texture %u: %s\n", body->GetTextureCount() - 1, ToUtf8(texture->GetParams().Name).c_str());
    return kExitOk;
  }

  uint32_t index = ParseIndex(args.operands[1], "index");
  if ((status = CheckIndex(index, body->GetTextureCount(), "texture", file)) != kExitOk) return status;
  if (args.action == "export") {
    const std::string& out = args.operands[2];
    HRESULT hr = ExportPictureFile(body->GetTexture(index), FromUtf8(out).c_str());
    return FAILED(hr) ? ReportFailure("cannot export to " + out, hr) : kExitOk;
  }
  body->RemoveTexture(index);
  return SaveInPlace(doc, file);
}

int RunPreview(const Args& raw) {
  PictureArgs args = ParseArgs(raw, false);
  const std::string& file = args.operands[0];
  CModel3DDescr doc;
  int status = LoadDocument(args, &doc);
  if (status != kExitOk) return status;

  if (args.action == "add") {
    const std::string& picture = args.operands[1];
    CPreviewData* preview = doc.AddPreview();
    HRESULT hr = ImportPictureFile(FromUtf8(picture).c_str(), preview);
    if (FAILED(hr)) return ReportFailure("cannot import " + picture, hr);
    if ((status = SaveInPlace(doc, file)) != kExitOk) return status;
    PrintOut("preview %u: %d pixels\n", doc.GetPreviewCount() - 1, preview->Size);
    return kExitOk;
  }

  uint32_t index = ParseIndex(args.operands[1], "index");
  if ((status = CheckIndex(index, doc.GetPreviewCount(), "preview", file)) != kExitOk) return status;
  if (args.action == "export") {
    const std::string& out = args.operands[2];
    HRESULT hr = ExportPictureFile(doc.GetPreview(index), FromUtf8(out).c_str());
    return FAILED(hr) ? ReportFailure("cannot export to " + out, hr) : kExitOk;
  }
  doc.RemovePreview(index);
  return SaveInPlace(doc, file);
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
