// vantrel import SRC -o OUT [--force]: imports a 3DS scene, SAT volume or
// M3D/M4D file into a new document file, as the automation objects' import
// does, and tells what the import read.
#include <cstdio>
#include <string>

#include "import/model_importer.h"
#include "model/model3d_descr.h"
#include "platform/com/utf.h"
#include "platform/shell/path_functions.h"
#include "tools/command.h"
#include "tools/output.h"
#include "tools/document_edit.h"

namespace vantrel::cli {
namespace {

struct ImportArgs {
  std::string source;
  std::string output;
  bool oneBody = true;
  bool force = false;
};

bool EndsWithIgnoringCase(const std::string& text, const char* suffix) {
  const std::string tail(suffix);
  if (text.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = text[text.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

ImportArgs ParseArgs(const Args& args) {
  ImportArgs parsed;
  OptionScan options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options.EndsOptions(a)) {
      continue;
    } else if (options.Is(a, "--force")) {
      parsed.force = true;
    } else if (options.Is(a, "-o")) {
      if (i + 1 == args.size()) throw UsageError{"-o needs a file name"};
      if (!parsed.output.empty()) throw UsageError{"-o given twice"};
      parsed.output = args[++i];
      if (parsed.output.empty()) throw UsageError{"-o needs a file name"};
    } else if (options.IsOption(a)) {
      throw UsageError{"unknown option '" + a + "'"};
    } else if (parsed.source.empty()) {
      parsed.source = a;
    } else {
      throw UsageError{"more than one SRC given"};
    }
  }
  if (parsed.source.empty()) throw UsageError{"no SRC given"};
  if (parsed.output.empty()) throw UsageError{"no -o OUT given"};
  if (EndsWithIgnoringCase(parsed.output, ".m3d"))
    parsed.oneBody = true;
  else if (EndsWithIgnoringCase(parsed.output, ".m4d"))
    parsed.oneBody = false;
  else
    throw UsageError{"OUT must end in .m3d (one body) or .m4d (composite)"};
  return parsed;
}

// Whether the importer reads the file as a 3DS scene, the only import that
// fills the report.
bool IsScene(const std::u16string& path) {
  for (const ModelImporter::HandlerEntry* e = ModelImporter::ImportHandlerTable; e->pattern; ++e)
    if (PathMatchSpecW(path.c_str(), e->pattern)) return e->handler == &ModelImporter::Import3ds;
  return false;
}

void PrintSceneReport(const ImportReport& report) {
  PrintOut("  meshes read: %u, vertices read: %llu, faces read: %llu, faces skipped: %llu\n",
              report.meshesRead, static_cast<unsigned long long>(report.verticesRead),
              static_cast<unsigned long long>(report.facesRead), static_cast<unsigned long long>(report.facesSkipped));
  PrintOut("  texture files found: %u\n", report.textureFilesFound);
  FlushOut();  // the warnings follow the figures they belong to
  for (const ImportTextureProblem& problem : report.textureProblems) {
    if (problem.path.empty())
      std::fprintf(stderr, "vantrel: warning: texture file %s not found beside the scene: %s\n",
                   ToUtf8(problem.name).c_str(), DescribeHResult(problem.result).c_str());
    else
      std::fprintf(stderr, "vantrel: warning: texture file %s (%s) could not be imported: %s\n",
                   ToUtf8(problem.name).c_str(), ToUtf8(problem.path).c_str(),
                   DescribeHResult(problem.result).c_str());
  }
}

void PrintDocument(const CModel3DDescr& doc, bool oneBody) {
  if (oneBody) {
    const GeometryBytes* geometry = doc.GetGeometry();
    PrintOut("  one-body document: geometry %zu bytes", geometry ? geometry->size() : size_t{0});
  } else {
    PrintOut("  composite document: %u data items", doc.GetDataItemCount());
  }
  PrintOut(", %u previews\n", doc.GetPreviewCount());
}

int RunImport(const Args& args) {
  const ImportArgs a = ParseArgs(args);
  if (!a.force && FileIsThere(a.output)) {
    std::fprintf(stderr, "vantrel: %s exists; --force replaces it\n", a.output.c_str());
    return kExitFailed;
  }

  const std::u16string source = FromUtf8(a.source);
  CModel3DDescr doc;
  ImportReport report;
  HRESULT hr = ModelImporter().Import(source.c_str(), a.oneBody, &doc, &report);
  if (FAILED(hr)) return ReportFailure("cannot import " + a.source, hr);
  // An imported document file is loaded leniently; say what it left out.
  for (const LoadIssue& issue : doc.GetLoadIssues())
    std::fprintf(stderr, "vantrel: warning: %s: %s could not be read and is left out: %s\n", a.source.c_str(),
                 ToUtf8(issue.element).c_str(), DescribeHResult(issue.hr).c_str());

  if (int status = SaveInPlace(doc, a.output); status != kExitOk) return status;

  PrintOut("imported %s into %s\n", a.source.c_str(), a.output.c_str());
  if (IsScene(source)) PrintSceneReport(report);
  PrintDocument(doc, a.oneBody);
  return kExitOk;
}

const CommandRegistration kImport({
    "import",
    "import SRC -o OUT [--force]",
    "Imports SRC into a new document file OUT, as the M3DDescr and M4DDescr\n"
    "objects import: a 3DS scene (*.3ds), an ACIS SAT volume (*.sat, with a\n"
    "picture beside it of the same base name as preview) or an M3D/M4D file.\n"
    "DWG and DXF drawings are recognised and refused.\n"
    "\n"
    "OUT ending in .m3d gives a one-body document: the meshes of a 3DS scene\n"
    "are merged into one geometry. OUT ending in .m4d gives a composite: each\n"
    "mesh becomes a data item named after its object.\n"
    "\n"
    "A 3DS import tells the meshes and faces read, the faces skipped (corners\n"
    "at one point or on one line, or vertex indices out of range) and the\n"
    "texture files found, and warns of each texture file the scene names that\n"
    "was not found beside it or could not be imported; the import still\n"
    "succeeds.\n"
    "\n"
    "An existing OUT is left alone unless --force is given; then it is\n"
    "replaced whole (written beside it and renamed into place, its mode kept,\n"
    "a symbolic link followed). A failed import writes nothing.\n",
    RunImport,
});

}  // namespace
}  // namespace vantrel::cli
