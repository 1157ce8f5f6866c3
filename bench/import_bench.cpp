// Importing a large 3DS scene (30 meshes of 181 x 181 vertices, 64,800 faces
// each, about 39 MB; written by bench/make_large_3ds.py into a temporary
// folder): our reader, and the whole one-body and composite imports to a
// saved file, beside lib3ds reading the same file. Every run reads the file
// from disk; the saved files go to /dev/shm so that the save's syncs are not
// what is measured. Our benchmarks report their time as a multiple of
// lib3ds's ("x_lib3ds") when lib3ds ran before them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "import/model_importer.h"
#include "import/parse_3ds.h"
#include "model/model3d_descr.h"
#include "platform/com/utf.h"

#ifdef VANTREL_HAVE_LIB3DS
#include <lib3ds/file.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Workspace {
  std::filesystem::path scene;
  std::filesystem::path output;  // a folder on tmpfs
  Workspace() {
    std::string folder = (std::filesystem::temp_directory_path() / "vantrel-import-bench.XXXXXX").string();
    std::string shm = "/dev/shm/vantrel-import-bench.XXXXXX";
    if (!mkdtemp(folder.data()) || !mkdtemp(shm.data())) std::abort();
    scene = std::filesystem::path(folder) / "large.3ds";
    output = shm;
    const std::string command =
        "python3 '" VANTREL_SOURCE_DIR "/bench/make_large_3ds.py' '" + scene.string() + "'";
    if (std::system(command.c_str()) != 0) std::abort();
  }
  ~Workspace() {
    std::error_code ec;
    std::filesystem::remove_all(scene.parent_path(), ec);
    std::filesystem::remove_all(output, ec);
  }
};

const Workspace& Files() {
  static const Workspace workspace;
  return workspace;
}

// Seconds per iteration of lib3ds's load, once it has run.
double lib3dsSeconds = 0;

// Runs body once per iteration, timing it, and reports the mean per
// iteration as a multiple of lib3ds's.
template <typename Body>
void Measure(benchmark::State& state, Body body) {
  const auto size = static_cast<int64_t>(std::filesystem::file_size(Files().scene));
  double seconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (!body()) {
      state.SkipWithError("failed");
      return;
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.SetBytesProcessed(size * state.iterations());
  if (lib3dsSeconds > 0) state.counters["x_lib3ds"] = seconds / state.iterations() / lib3dsSeconds;
}

#ifdef VANTREL_HAVE_LIB3DS
void BM_Lib3dsLoad(benchmark::State& state) {
  const std::string path = Files().scene.string();
  double seconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    Lib3dsFile* file = lib3ds_file_load(path.c_str());
    if (!file) {
      state.SkipWithError("lib3ds_file_load failed");
      return;
    }
    lib3ds_file_free(file);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  lib3dsSeconds = seconds / state.iterations();
  state.SetBytesProcessed(static_cast<int64_t>(std::filesystem::file_size(Files().scene)) * state.iterations());
}
BENCHMARK(BM_Lib3dsLoad)->Unit(benchmark::kMillisecond)->MinTime(2);
#endif

void BM_Parse3ds(benchmark::State& state) {
  const std::filesystem::path& path = Files().scene;
  Measure(state, [&] {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(std::filesystem::file_size(path));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return false;
    Scene3ds scene;
    if (FAILED(Parse3ds(bytes.data(), bytes.size(), &scene)) || scene.meshes.size() != 30) return false;
    Free3ds(&scene);
    return true;
  });
}
BENCHMARK(BM_Parse3ds)->Unit(benchmark::kMillisecond)->MinTime(2);

void ImportAndSave(benchmark::State& state, bool oneBody) {
  const std::u16string source = FromUtf8(Files().scene.string());
  const std::u16string target = FromUtf8((Files().output / (oneBody ? "large.m3d" : "large.m4d")).string());
  Measure(state, [&] {
    CModel3DDescr doc;
    return SUCCEEDED(ModelImporter().Import(source.c_str(), oneBody, &doc)) &&
           SUCCEEDED(doc.SaveToFile(target.c_str()));
  });
}

void BM_ImportOneBodyAndSave(benchmark::State& state) { ImportAndSave(state, true); }
BENCHMARK(BM_ImportOneBodyAndSave)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_ImportCompositeAndSave(benchmark::State& state) { ImportAndSave(state, false); }
BENCHMARK(BM_ImportCompositeAndSave)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
