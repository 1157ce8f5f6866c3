// vantrel import SRC -o OUT [--force]: imports a 3DS scene, SAT volume or
// M3D/M4D file into a new document file, as the automation objects' import
// does, and tells what the import read. With -d OUTDIR it imports many
// sources at once, each in a process of its own.
#include <algorithm>
#include <cstdio>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "import/model_importer.h"
#include "model/model3d_descr.h"
#include "platform/com/utf.h"
#include "platform/shell/path_functions.h"
#include "tools/arguments.h"
#include "tools/command.h"
#include "tools/output.h"
#include "tools/document_edit.h"

// After the platform headers, whose names the POSIX ones would define.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrel::cli {
namespace {

// What the command line asks for, once ParseArgs has checked it. An empty outputDir means a single
// import with output set; otherwise output is empty and RunBatch derives one name per source.
struct ImportArgs {
  std::vector<std::string> sources;
  std::string output;
  std::string outputDir;  // set for a batch
  // Follows from OUT's extension in a single import and from kind in a batch.
  bool oneBody = true;
  bool force = false;
  std::string kind;  // a batch's "m3d" or "m4d"
  unsigned jobs = 0;  // a batch's processes at once; 0: one per core
};

unsigned ParseJobs(const std::string& text) {
  // The length is checked before std::stoul runs, so the number cannot overflow, and the digit
  // check rules out signs and spaces. "0012" gives 12, while "0" and "0000" are refused.
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(text) == 0)
    throw UsageError{"--jobs takes a number from 1 to 9999, not '" + text + "'"};
  return static_cast<unsigned>(std::stoul(text));
}

// Checks what concerns both forms first, then splits: a batch returns early, and the rules after
// that are for a single import alone.
ImportArgs ParseArgs(const Args& args) {
  // The third string of each option completes the parser's message, as in "-d needs a folder".
  const ParsedArguments given = ParseArguments(args, {{"--force"},
                                                      {"-o", {}, "a file name"},
                                                      {"-d", {}, "a folder"},
                                                      {"--kind", {}, "m3d or m4d"},
                                                      {"--jobs", {}, "a number"}});
  ImportArgs parsed;
  parsed.sources = given.Operands();
  parsed.force = given.Has("--force");
  parsed.output = given.Value("-o");
  parsed.outputDir = given.Value("-d");
  parsed.kind = given.Value("--kind");
  if (given.Has("--kind") && parsed.kind != "m3d" && parsed.kind != "m4d")
    throw UsageError{"--kind takes m3d or m4d, not '" + parsed.kind + "'"};
  if (given.Has("--jobs")) parsed.jobs = ParseJobs(given.Value("--jobs"));
  if (parsed.sources.empty()) throw UsageError{"no SRC given"};
  if (!parsed.outputDir.empty()) {
    if (!parsed.output.empty()) throw UsageError{"-o and -d cannot be given together"};
    // The kind is filled in only now, so that an empty kind further down still means that --kind
    // was not given.
    if (parsed.kind.empty()) parsed.kind = "m3d";
    parsed.oneBody = parsed.kind == "m3d";
    return parsed;
  }
  // Zero jobs can only mean that --jobs was not given, because ParseJobs refuses 0.
  if (!parsed.kind.empty() || parsed.jobs) throw UsageError{"--kind and --jobs are for -d OUTDIR"};
  if (parsed.sources.size() > 1) throw UsageError{"more than one SRC given (-d OUTDIR imports many)"};
  if (parsed.output.empty()) throw UsageError{"no -o OUT given"};
  // The extension of OUT alone chooses the kind of document; the source has no say in it.
  const DocumentKind kind = DocumentKindOf(parsed.output);
  if (kind == DocumentKind::kNone)
    throw UsageError{"OUT must end in .m3d (one body) or .m4d (composite)"};
  parsed.oneBody = kind == DocumentKind::kOneBody;
  return parsed;
}

// Whether the importer reads the file as a 3DS scene, the only import that
// fills the report.
bool IsScene(const std::u16string& path) {
  // The first pattern that matches decides, even if a later one would match too. An entry with a
  // null pattern ends the table.
  for (const ModelImporter::HandlerEntry* e = ModelImporter::ImportHandlerTable; e->pattern; ++e)
    if (PathMatchSpecW(path.c_str(), e->pattern)) return e->handler == &ModelImporter::Import3ds;
  return false;
}

void PrintSceneReport(const ImportReport& report) {
  // The casts make the arguments fit %llu whatever integer type the report uses.
  PrintOut("  meshes read: %u, vertices read: %llu, faces read: %llu, faces skipped: %llu\n",
              report.meshesRead, static_cast<unsigned long long>(report.verticesRead),
              static_cast<unsigned long long>(report.facesRead), static_cast<unsigned long long>(report.facesSkipped));
  PrintOut("  texture files found: %u\n", report.textureFilesFound);
  FlushOut();  // the warnings follow the figures they belong to
  for (const ImportTextureProblem& problem : report.textureProblems) {
    // An empty path means the file was not found; a filled one means it was found but its import
    // failed.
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
    // A document without geometry shows 0 bytes. The line is left open here and ended by the
    // preview count below.
    PrintOut("  one-body document: geometry %zu bytes", geometry ? geometry->size() : size_t{0});
  } else {
    PrintOut("  composite document: %u data items", doc.GetDataItemCount());
  }
  PrintOut(", %u previews\n", doc.GetPreviewCount());
}

// Imports one source into one output; answers the exit status.
int ImportOne(const std::string& sourceFile, const std::string& output, bool oneBody, bool force) {
  // Checked before the import, so that a refusal does not cost the reading of a large source.
  if (!force && FileIsThere(output)) {
    std::fprintf(stderr, "vantrel: %s exists; --force replaces it\n", output.c_str());
    return kExitFailed;
  }

  const std::u16string source = FromUtf8(sourceFile);
  CModel3DDescr doc;
  ImportReport report;
  // The document is built in memory only. Nothing touches output until SaveInPlace, so a failed
  // import leaves an existing file as it was.
  HRESULT hr = ModelImporter().Import(source.c_str(), oneBody, &doc, &report);
  if (FAILED(hr)) return ReportFailure("cannot import " + sourceFile, hr);
  // An imported document file is loaded leniently; say what it left out.
  WarnOfLeftOut(sourceFile, doc);

  if (int status = SaveInPlace(doc, output); status != kExitOk) return status;

  PrintOut("imported %s into %s\n", sourceFile.c_str(), output.c_str());
  // For other sources the report holds nothing worth printing.
  if (IsScene(source)) PrintSceneReport(report);
  PrintDocument(doc, oneBody);
  return kExitOk;
}

// The file name of a path without its folder and its last extension.
std::string BaseName(const std::string& path) {
  // "scenes/old.v2.3ds" gives "old.v2": the folder goes first, so a dot in a folder name is never
  // taken for the extension.
  std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  const size_t dot = name.find_last_of('.');
  // A name whose only dot comes first, such as ".3ds", is kept whole; cutting it would leave an
  // empty name.
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Runs one import in a child process whose standard output is discarded
// (the batch prints its own summary); its errors go to standard error.
pid_t StartImport(const std::string& source, const std::string& output, bool oneBody, bool force) {
  // Both streams are emptied before the fork, since the child gets a copy of their buffers and
  // text left in them could be printed twice.
  FlushOut();
  std::fflush(stderr);
  const pid_t pid = ::fork();
  // The parent leaves here with the child's id, or with -1 when no process could be made. The
  // child goes on below and never returns to the caller.
  if (pid != 0) return pid;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // If /dev/null could not be opened, the child keeps the parent's standard output and the import
  // still runs.
  if (null >= 0) ::dup2(null, STDOUT_FILENO);
  int status = kExitFailed;
  try {
    status = ImportOne(source, output, oneBody, force);
  } catch (const std::bad_alloc&) {
    // Caught here so that the exception does not unwind out of the child into the parent's batch
    // code.
    status = ReportOutOfMemory();
  }
  // _exit writes out no stdio buffers and runs no exit handlers, so the errors must be flushed by
  // hand first.
  std::fflush(stderr);
  ::_exit(status);
}

// Works in three steps: it derives and checks all output names, runs the imports with at most jobs
// children at a time, then sums up. The sources, outputs and statuses share one index. outputDir
// must not be empty, which RunImport sees to.
int RunBatch(const ImportArgs& a) {
  struct stat folder;
  if (::stat(a.outputDir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    std::fprintf(stderr, "vantrel: %s is not a folder\n", a.outputDir.c_str());
    return kExitFailed;
  }
  // Every output is known, and checked, before anything is written.
  std::vector<std::string> outputs;
  std::map<std::string, std::string> sourceOfOutput;
  bool refused = false;
  for (const std::string& source : a.sources) {
    // With -d out or -d out/ alike, "a/x.3ds" becomes "out/x.m3d".
    std::string output = a.outputDir + (a.outputDir.back() == '/' ? "" : "/") + BaseName(source) + "." + a.kind;
    // "a/x.3ds" and "b/x.sat" both lead to "out/x.m3d". emplace keeps the first source, so the
    // message can name the two.
    auto [it, added] = sourceOfOutput.emplace(output, source);
    if (!added) {
      std::fprintf(stderr, "vantrel: %s and %s would both be imported into %s\n", it->second.c_str(),
                   source.c_str(), output.c_str());
      // The loop goes on after a refusal, so that one run shows every conflict.
      refused = true;
    } else if (!a.force && FileIsThere(output)) {
      std::fprintf(stderr, "vantrel: %s exists; --force replaces it\n", output.c_str());
      refused = true;
    }
    outputs.push_back(output);
  }
  if (refused) {
    std::fprintf(stderr, "vantrel: nothing imported\n");
    return kExitFailed;
  }

  // sysconf answers -1 when it cannot tell, and the max turns that into one process.
  const unsigned cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
  const size_t jobs = a.jobs ? a.jobs : cores;
  const bool progress = ::isatty(STDERR_FILENO);
  std::map<pid_t, size_t> running;
  // Each source counts as failed until its child has reported success.
  std::vector<int> statuses(a.sources.size(), kExitFailed);
  size_t next = 0, done = 0;
  // next counts the sources started and done those ended; running maps the children in between to
  // their index. With 5 sources and 2 jobs, the third starts when one of the first two has ended.
  while (done < a.sources.size()) {
    while (next < a.sources.size() && running.size() < jobs) {
      const pid_t pid = StartImport(a.sources[next], outputs[next], a.oneBody, a.force);
      if (pid < 0) {
        // With no child running, no later end could free resources for a new try, so the batch
        // stops.
        if (running.empty()) return ReportFailure("cannot start an import", HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
        break;  // start it when one of those running has ended
      }
      running[pid] = next++;
    }
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, 0);
    // A wait that gave no child, as when a signal interrupts it, is tried again without counting
    // anything as done.
    if (ended < 0) continue;
    auto it = running.find(ended);
    // A child that this loop did not start is not counted.
    if (it == running.end()) continue;
    // An import killed by a signal has no exit status and counts as failed.
    statuses[it->second] = WIFEXITED(status) ? WEXITSTATUS(status) : kExitFailed;
    running.erase(it);
    ++done;
    if (progress) std::fprintf(stderr, "\r[%zu/%zu] %s\033[K", done, a.sources.size(), a.sources[it->second].c_str());
  }
  // Goes back to the start of the line and clears it, so the summary does not run into the
  // progress text.
  if (progress) std::fprintf(stderr, "\r\033[K");

  std::vector<std::string> failed;
  for (size_t i = 0; i < a.sources.size(); ++i)
    if (statuses[i] != kExitOk) failed.push_back(a.sources[i]);
  // With 5 sources and 2 failures this says "imported 3 of 5 files".
  PrintOut("imported %zu of %zu files into %s\n", a.sources.size() - failed.size(), a.sources.size(),
           a.outputDir.c_str());
  if (failed.empty()) return kExitOk;
  // Puts the summary ahead of the names of the failed sources when both streams go to the same
  // place.
  FlushOut();
  for (const std::string& source : failed) std::fprintf(stderr, "vantrel: failed: %s\n", source.c_str());
  return kExitFailed;
}

int RunImport(const Args& args) {
  const ImportArgs a = ParseArgs(args);
  if (!a.outputDir.empty()) return RunBatch(a);
  // ParseArgs has made sure that there is exactly one source here.
  return ImportOne(a.sources[0], a.output, a.oneBody, a.force);
}

// Nothing refers to this object by name: its constructor does the registering. The help text
// promises what ParseArgs, ImportOne and RunBatch do, so a change there must be carried over here.
const CommandRegistration kImport({
    "import",
    "import SRC -o OUT [--force] | SRC... -d OUTDIR [--kind m3d|m4d] [--jobs N] [--force]",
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
    "a symbolic link followed). A failed import writes nothing.\n"
    "\n"
    "With -d OUTDIR every SRC is imported into OUTDIR/<base name>.m3d (or .m4d\n"
    "with --kind m4d), N at once (--jobs; one per processor by default), with\n"
    "a progress line on a terminal and a summary after. Two sources of the\n"
    "same base name, or an existing output without --force, are refused\n"
    "before anything is written. When imports fail, the others are still\n"
    "written, each failed SRC is named and the exit status is 1.\n",
    RunImport,
});

}  // namespace
}  // namespace vantrel::cli
