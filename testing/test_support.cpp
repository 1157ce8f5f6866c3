/*
 * Gives a test process one scratch folder and hands out unique paths in it, beside helpers for
 * whole files and shell commands. InitScratchDir must run first, because the paths are built on
 * the g_scratch it sets. RemoveScratchDir deletes the folder at the end. File helpers throw on
 * failure, while RunCommand answers -1.
 */
#include "testing/test_support.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sys/wait.h>

namespace vantrel::testing {

namespace {
std::filesystem::path g_scratch;
// Atomic, so threads asking at once still get different names: f0, f1 and so on.
std::atomic<unsigned> g_counter{0};
}  // namespace

void InitScratchDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's inside templ itself, so templ then
  // holds the real folder name.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/vantrel-test-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot create scratch folder");
  g_scratch = templ;
}

void RemoveScratchDir() {
  // The variable's presence is enough to keep the folder, even with an empty value.
  if (g_scratch.empty() || std::getenv("VANTREL_KEEP_SCRATCH")) return;
  std::error_code ignored;
  std::filesystem::remove_all(g_scratch, ignored);
}

const std::filesystem::path& ScratchDir() { return g_scratch; }

std::filesystem::path ScratchPath(const std::string& suffix) {
  return g_scratch / ("f" + std::to_string(g_counter++) + suffix);
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // Stream buffer iterators skip no white space, so every byte arrives as stored.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int status = pclose(pipe);
  if (output) *output = std::move(text);
  // A command ended by a signal has no exit status and answers -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveProgram(const std::string& name) {
  return RunCommand("command -v '" + name + "' >/dev/null 2>&1") == 0;
}

std::filesystem::path SourcePath(const std::string& relative) {
  // An absolute argument replaces the source folder, as the path operator does.
  return std::filesystem::path(VANTREL_SOURCE_DIR) / relative;
}

}  // namespace vantrel::testing
