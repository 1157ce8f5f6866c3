// vantrel ls FILE and vantrel cat FILE PATH: the element tree of any compound
// file, and the bytes of one of its streams.
#include <cstdio>
#include <string_view>
#include <string>
#include <vector>

#include "platform/cfb/storage_api.h"
#include "platform/com/utf.h"
#include "tools/arguments.h"
#include "tools/command.h"
#include "tools/output.h"
#include "tools/output_piece.h"

namespace vantrel::cli {
namespace {

constexpr DWORD kReadMode = STGM_READ | STGM_SHARE_DENY_WRITE;
constexpr DWORD kElementMode = STGM_READ | STGM_SHARE_EXCLUSIVE;

// Element names may hold control characters ("\x05SummaryInformation");
// they are written, and accepted in paths, as \uXXXX.
std::string EscapeName(const std::u16string& name) {
  std::string out;
  std::u16string plain;
  for (char16_t c : name) {
    if (c < 0x20) {
      out += ToUtf8(plain);
      plain.clear();
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
      out += escape;
    } else {
      plain.push_back(c);
    }
  }
  return out + ToUtf8(plain);
}

std::u16string UnescapeName(const std::string& text) {
  std::u16string out;
  size_t plainStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 6 > text.size() || text[i + 1] != 'u') continue;
    const std::string digits = text.substr(i + 2, 4);
    if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) continue;
    out += FromUtf8(text.substr(plainStart, i - plainStart));
    out.push_back(static_cast<char16_t>(std::stoul(digits, nullptr, 16)));
    i += 5;
    plainStart = i + 1;
  }
  return out + FromUtf8(text.substr(plainStart));
}

HRESULT OpenFile(const std::string& file, IStorage** root) {
  return StgOpenStorage(FromUtf8(file).c_str(), nullptr, kReadMode, nullptr, 0, root);
}

// One storage being listed: its open element, its enumerator and its path.
struct ListFrame {
  ComPtr<IStorage> storage;
  ComPtr<IEnumSTATSTG> elements;
  std::string path;
};

HRESULT OpenFrame(ComPtr<IStorage> storage, std::string path, std::vector<ListFrame>* frames) {
  ListFrame frame{std::move(storage), nullptr, std::move(path)};
  const HRESULT hr = frame.storage->EnumElements(0, nullptr, 0, frame.elements.put());
  if (SUCCEEDED(hr)) frames->push_back(std::move(frame));
  return hr;
}

// Writes one line per element below the root, depth first in enumeration
// order, as the walk reaches it. The walk keeps one frame per open storage
// on the heap, so deep trees need no deep call stack, and one line at a
// time, so the listing's memory does not grow with the number of entries.
HRESULT ListTree(ComPtr<IStorage> root) {
  std::vector<ListFrame> frames;
  HRESULT hr = OpenFrame(std::move(root), "", &frames);
  std::string line;
  while (SUCCEEDED(hr) && !frames.empty()) {
    STATSTG stat{};
    hr = frames.back().elements->Next(1, &stat, nullptr);
    if (FAILED(hr)) break;
    if (hr != S_OK) {
      frames.pop_back();
      hr = S_OK;
      continue;
    }
    const std::u16string name(stat.pwcsName);
    CoTaskMemFree(stat.pwcsName);
    std::string path = frames.back().path + "/" + EscapeName(name);
    line = path;
    if (stat.type == STGTY_STORAGE) {
      line += "\tstorage\t-\t" + GuidTextUtf8(stat.clsid) + "\n";
    } else {
      line += "\tstream\t" + std::to_string(stat.cbSize.QuadPart) + "\t-\n";
    }
    if (!WriteOut(line)) return S_OK;  // the failure is reported when the command finishes
    if (stat.type != STGTY_STORAGE) continue;
    ComPtr<IStorage> child;
    hr = frames.back().storage->OpenStorage(name.c_str(), nullptr, kElementMode, nullptr, 0, child.put());
    if (SUCCEEDED(hr)) hr = OpenFrame(std::move(child), std::move(path), &frames);
  }
  return hr;
}

int RunList(const Args& given) {
  const Args args = ParseArguments(given).Operands();
  if (args.size() != 1) throw UsageError{"ls takes exactly one FILE"};
  ComPtr<IStorage> root;
  HRESULT hr = OpenFile(args[0], root.put());
  if (FAILED(hr)) return ReportFailure(args[0], hr);
  STATSTG stat{};
  if (FAILED(hr = root->Stat(&stat, STATFLAG_NONAME))) return ReportFailure(args[0], hr);
  // Lines go out as the walk reaches them: a file damaged below its root
  // gives the lines before the damage, then the error.
  WriteOut("/\tstorage\t-\t" + GuidTextUtf8(stat.clsid) + "\n");
  if (FAILED(hr = ListTree(std::move(root)))) {
    FlushOut();
    return ReportFailure(args[0], hr);
  }
  return kExitOk;
}

int RunCat(const Args& given) {
  const Args args = ParseArguments(given).Operands();
  if (args.size() != 2) throw UsageError{"cat takes a FILE and the PATH of one stream"};
  std::vector<std::u16string> names;
  for (size_t start = 0; start <= args[1].size();) {
    size_t slash = args[1].find('/', start);
    if (slash == std::string::npos) slash = args[1].size();
    if (slash > start) names.push_back(UnescapeName(args[1].substr(start, slash - start)));
    start = slash + 1;
  }
  if (names.empty()) throw UsageError{"PATH names no stream"};
  // Every storage on the way stays open: releasing the root would revert
  // what lies below it.
  std::vector<ComPtr<IStorage>> storages(1);
  HRESULT hr = OpenFile(args[0], storages.back().put());
  if (FAILED(hr)) return ReportFailure(args[0], hr);
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    ComPtr<IStorage> child;
    hr = storages.back()->OpenStorage(names[i].c_str(), nullptr, kElementMode, nullptr, 0, child.put());
    if (FAILED(hr)) return ReportFailure(args[1], hr);
    storages.push_back(std::move(child));
  }
  ComPtr<IStream> stream;
  hr = storages.back()->OpenStream(names.back().c_str(), nullptr, kElementMode, 0, stream.put());
  if (FAILED(hr)) return ReportFailure(args[1], hr);
  std::vector<char> buffer(OutputPieceSize());
  for (;;) {
    ULONG read = 0;
    hr = stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &read);
    if (FAILED(hr)) {
      FlushOut();
      return ReportFailure(args[1], hr);
    }
    if (read == 0) break;
    if (!WriteOut(std::string_view(buffer.data(), read))) break;  // reported when the command finishes
  }
  return kExitOk;
}

const CommandRegistration kList({"ls", "ls FILE",
                                 "Lists every storage and stream of a compound file, depth first in the\n"
                                 "order the file's directory gives, one line each, tab-separated:\n"
                                 "  path   / for the root, then /Attributes, /TextureMan/Texture0/Params, ...\n"
                                 "         (characters below U+0020 written as \\uXXXX)\n"
                                 "  kind   storage or stream\n"
                                 "  size   bytes of a stream, - for a storage\n"
                                 "  class  class id of a storage in registry form, - for a stream\n",
                                 RunList});

const CommandRegistration kCat({"cat", "cat FILE PATH",
                                "Writes the bytes of one stream of a compound file to standard output.\n"
                                "PATH is written as ls shows it, for example /TextureMan/Texture0/Params.\n",
                                RunCat});

}  // namespace
}  // namespace vantrel::cli
