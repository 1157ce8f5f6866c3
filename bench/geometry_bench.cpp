// Triangle geometry: the indexed triangle-pair merge beside the direct form it
// must match, and the document form written and read through a stream archive
// beside the same sequence of archive calls with no geometry around them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "geometry/huddle_geom_base.h"
#include "geometry/triangle_pair_merge.h"
#include "geometry/triangle_pair_merge_reference.h"
#include "platform/com/unknown.h"
#include "platform/memory/hglobal_stream.h"
#include "storage/stream_archive.h"

namespace {

// Times two forms of a triangle-pair merge over generated grids, then the storing and loading of
// one large geometry beside plain archive calls that move the same values. Grids are cached, and
// the large geometry and its flat copy are built once on first use, so benchmarks share their
// input and none of its building falls inside a timed loop. The read benchmarks start from a
// stream that SaveStream filled, and the flat arrays supply the lengths that keep the bare reads
// in step with it. Each timed pass over a stream begins with a rewind and a new archive.
struct GridMesh {
  std::vector<CVec3D> positions;
  std::vector<HuddleFace> faces;
};

// The order of a grid's faces. In row order every partner would be the very
// next face and the direct form would be linear; these orders make it scan.
enum class FaceOrder {
  kHalves,    // the first triangle of every quad, then all the second ones
  kShuffled,  // a fixed random order: no locality at all
};

// A grid of quads split into triangles, about `triangles` of them.
GridMesh MakeGrid(int64_t triangles, FaceOrder order) {
  // There are half as many quads as triangles, so the side is the root of that, rounded down. For
  // 1000 this gives nx = 22 and ny = 1000 / 44 = 22, hence 968 faces; for 1000000 it gives 707 by
  // 707 and 999698 faces.
  const int nx = std::max<int>(1, static_cast<int>(std::sqrt(triangles / 2.0)));
  const int ny = std::max<int>(1, static_cast<int>(triangles / (2 * nx)));
  GridMesh m;
  m.positions.reserve(size_t(nx + 1) * (ny + 1));
  for (int y = 0; y <= ny; ++y)
    for (int x = 0; x <= nx; ++x) m.positions.push_back({x * 0.5, y * 0.25, 0.0});
  m.faces.reserve(size_t(2) * nx * ny);
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) {
      // With nx = 22 a row holds 23 vertices, so the first quad has a = 0, b = 1, c = 23, d = 24.
      // Its triangles (0, 1, 24) and (0, 24, 23) share the diagonal 0-24 and have the same
      // winding.
      const int32_t a = y * (nx + 1) + x, b = a + 1, c = a + nx + 1, d = c + 1;
      m.faces.push_back({{a, b, d}, 0, 0});
      m.faces.push_back({{a, d, c}, 0, 0});
    }
  if (order == FaceOrder::kShuffled) {
    std::shuffle(m.faces.begin(), m.faces.end(), std::mt19937_64(42));
  } else {
    std::vector<HuddleFace> halves;
    halves.reserve(m.faces.size());
    // Faces 2q and 2q + 1 of a quad go to q and n / 2 + q, so in the 968-face grid the partner of
    // face 0 is face 484.
    for (size_t k = 0; k < m.faces.size(); k += 2) halves.push_back(m.faces[k]);
    for (size_t k = 1; k < m.faces.size(); k += 2) halves.push_back(m.faces[k]);
    m.faces = std::move(halves);
  }
  return m;
}

// The result refers to an element of a vector that emplace_back may reallocate, so a caller may
// hold it only until Grid is next asked for a new size or order.
const GridMesh& Grid(int64_t triangles, FaceOrder order) {
  static std::vector<std::pair<std::pair<int64_t, FaceOrder>, GridMesh>> cache;
  for (auto& [key, mesh] : cache)
    if (key == std::make_pair(triangles, order)) return mesh;
  cache.emplace_back(std::make_pair(triangles, order), MakeGrid(triangles, order));
  return cache.back().second;
}

template <void (*Merge)(const std::vector<CVec3D>&, std::vector<HuddleFace>&), FaceOrder Order>
void BM_CombineTrianglePairs(benchmark::State& state) {
  const GridMesh& mesh = Grid(state.range(0), Order);
  for (auto _ : state) {
    // Merge changes the list in place, so every iteration needs an unmerged copy, made while the
    // clock is stopped.
    state.PauseTiming();
    std::vector<HuddleFace> faces = mesh.faces;
    state.ResumeTiming();
    Merge(mesh.positions, faces);
    benchmark::DoNotOptimize(faces.data());
  }
  // Counts the faces before merging, so the rates of both forms rest on the same number.
  state.SetItemsProcessed(state.iterations() * int64_t(mesh.faces.size()));
  state.counters["triangles"] = double(mesh.faces.size());
}

BENCHMARK(BM_CombineTrianglePairs<triangle_pairs::MergeTrianglePairs, FaceOrder::kHalves>)
    ->Name("CombineTrianglePairs/indexed/halves")
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond);
// A single iteration replaces the usual repetition up to a minimum time, and the sizes stop
// earlier than for the indexed form, because the scans make the cost grow faster than the face
// count.
BENCHMARK(BM_CombineTrianglePairs<triangle_pairs::MergeTrianglePairsReference, FaceOrder::kHalves>)
    ->Name("CombineTrianglePairs/direct/halves")
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CombineTrianglePairs<triangle_pairs::MergeTrianglePairs, FaceOrder::kShuffled>)
    ->Name("CombineTrianglePairs/indexed/shuffled")
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CombineTrianglePairs<triangle_pairs::MergeTrianglePairsReference, FaceOrder::kShuffled>)
    ->Name("CombineTrianglePairs/direct/shuffled")
    ->RangeMultiplier(10)
    ->Range(1000, 10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Document form of a 10^6-triangle geometry

constexpr int64_t kStreamTriangles = 1000000;

const CHuddleGeomBase& LargeGeometry() {
  static const CHuddleGeomBase geometry = [] {
    const GridMesh& mesh = Grid(kStreamTriangles, FaceOrder::kHalves);
    CHuddleGeomBase g;
    g.Vertices = mesh.positions;
    g.TexCoords.resize(mesh.positions.size());
    for (size_t v = 0; v < mesh.positions.size(); ++v) g.TexCoords[v] = {mesh.positions[v].x, mesh.positions[v].y};
    g.Faces = mesh.faces;
    g.Normals.assign(g.Faces.size(), CVec3D{0, 0, 1});
    // Every face gets a normal of its own, so the normals are as many as the faces and no index is
    // shared.
    for (size_t f = 0; f < g.Faces.size(); ++f) g.Faces[f].NormalIndex = int32_t(f);
    // BM_ReadBare reads exactly one material, so this count and that code must change together.
    g.Materials.resize(1);
    return g;
  }();
  return geometry;
}

// The geometry's values as flat arrays, for the bare archive calls.
struct FlatValues {
  std::vector<double> vertices, texCoords, normals;
  std::vector<int32_t> faces;  // per face: count, indices, normal, material
  // Kept apart because faces.size() counts integers: a triangle takes six, the first one being 3,
  // 0, 1, 709, then its normal and material.
  int32_t faceCount = 0;
};

const FlatValues& Flat() {
  static const FlatValues flat = [] {
    const CHuddleGeomBase& g = LargeGeometry();
    FlatValues f;
    for (const CVec3D& v : g.Vertices) f.vertices.insert(f.vertices.end(), {v.x, v.y, v.z});
    for (const CVec2D& t : g.TexCoords) f.texCoords.insert(f.texCoords.end(), {t.x, t.y});
    for (const CVec3D& v : g.Normals) f.normals.insert(f.normals.end(), {v.x, v.y, v.z});
    for (const HuddleFace& face : g.Faces) {
      f.faces.push_back(int32_t(face.VertexIndices.size()));
      f.faces.insert(f.faces.end(), face.VertexIndices.begin(), face.VertexIndices.end());
      f.faces.push_back(face.NormalIndex);
      f.faces.push_back(face.MaterialIndex);
    }
    f.faceCount = int32_t(g.Faces.size());
    return f;
  }();
  return flat;
}

// With a null handle and TRUE the stream allocates its own memory and frees it on the last
// release.
ComPtr<IStream> NewStream() {
  ComPtr<IStream> stream;
  CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
  return stream;
}

// Only the position moves. The size stays, so store passes after the first write over memory the
// stream already has.
void Rewind(IStream* stream) {
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

void WriteDoubles(CArchiveBase& ar, const std::vector<double>& values, int perElement) {
  // The count is in elements, not doubles: 1503792 vertex values at 3 per element are written as
  // 501264.
  ar.WriteInt32(int32_t(values.size() / perElement));
  for (const double& v : values) ar.WriteDouble(v);
}

// The same calls SaveStream makes, from flat arrays.
void WriteBare(CArchiveBase& ar, const FlatValues& f, const CHuddleGeomBase& g) {
  ar.WriteRaw(kHuddleGeomHeader, kHuddleGeomHeaderSize);
  ar.WriteInt32(int32_t{1});
  ar.WriteInt32(int32_t{0});
  WriteDoubles(ar, f.vertices, 3);
  WriteDoubles(ar, f.texCoords, 2);
  WriteDoubles(ar, f.normals, 3);
  ar.WriteInt32(f.faceCount);
  // Each face's own index count is already in the array, so one loop writes whole face records.
  for (const int32_t& v : f.faces) ar.WriteInt32(v);
  ar.WriteInt32(int32_t(g.Materials.size()));
  // Materials have no flat form and go through their own Store, which is why the geometry is
  // passed as well.
  for (const CHuddleMaterial& m : g.Materials) m.Store(ar);
  ar.WriteInt8(static_cast<unsigned char>(0));
}

void BM_SaveStream(benchmark::State& state) {
  const CHuddleGeomBase& g = LargeGeometry();
  ComPtr<IStream> stream = NewStream();
  for (auto _ : state) {
    Rewind(stream.get());
    CStreamArchive ar(stream.get(), ArchiveMode::Store);
    benchmark::DoNotOptimize(g.SaveStream(ar));
  }
  state.counters["triangles"] = double(g.Faces.size());
}
BENCHMARK(BM_SaveStream)->Name("GeometryStream/SaveStream")->Unit(benchmark::kMillisecond);

void BM_WriteBare(benchmark::State& state) {
  const CHuddleGeomBase& g = LargeGeometry();
  const FlatValues& f = Flat();
  ComPtr<IStream> stream = NewStream();
  for (auto _ : state) {
    Rewind(stream.get());
    CStreamArchive ar(stream.get(), ArchiveMode::Store);
    WriteBare(ar, f, g);
  }
}
BENCHMARK(BM_WriteBare)->Name("GeometryStream/bare writes")->Unit(benchmark::kMillisecond);

// The position is left where the store ended, so a reader has to rewind before its first read.
ComPtr<IStream> SavedStream() {
  ComPtr<IStream> stream = NewStream();
  CStreamArchive ar(stream.get(), ArchiveMode::Store);
  LargeGeometry().SaveStream(ar);
  return stream;
}

void BM_LoadStream(benchmark::State& state) {
  ComPtr<IStream> stream = SavedStream();
  state.counters["triangles"] = double(LargeGeometry().Faces.size());
  for (auto _ : state) {
    Rewind(stream.get());
    CStreamArchive ar(stream.get(), ArchiveMode::Load);
    CHuddleGeomBase g;
    benchmark::DoNotOptimize(g.LoadStream(ar));
    // Keeps a load that failed or stopped early from being reported as a fast one. SkipWithError
    // does not leave the loop by itself, hence the break.
    if (g.Faces.size() != LargeGeometry().Faces.size()) {
      state.SkipWithError("geometry not read back");
      break;
    }
    // Moving g into a scoped object lets the loaded arrays be freed before the clock starts again.
    state.PauseTiming();
    { CHuddleGeomBase discard(std::move(g)); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadStream)->Name("GeometryStream/LoadStream")->Unit(benchmark::kMillisecond);

// The count is read only to step past it. The loop runs over the length values already has, which
// must match the stream or every later read is out of place.
void ReadDoubles(CArchiveBase& ar, std::vector<double>& values) {
  int32_t count = 0;
  ar.ReadInt32(count);
  for (double& v : values) ar.ReadDouble(v);
}

// The same calls LoadStream makes, into flat arrays: arrays that exist
// already (range 0: the archive calls alone) or that are made for each read
// (range 1: the calls and the first touch of as much new memory as the values
// need, which a geometry read cannot avoid either).
void BM_ReadBare(benchmark::State& state) {
  ComPtr<IStream> stream = SavedStream();
  const bool fresh = state.range(0) != 0;
  // For range 0 this copy provides arrays of the right length, and each pass overwrites them.
  FlatValues f = Flat();
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      // Frees the previous pass's arrays off the clock; the resizes below are timed, since they
      // allocate and zero the new memory.
      f = FlatValues();
      state.ResumeTiming();
      f.vertices.resize(Flat().vertices.size());
      f.texCoords.resize(Flat().texCoords.size());
      f.normals.resize(Flat().normals.size());
      f.faces.resize(Flat().faces.size());
    }
    Rewind(stream.get());
    CStreamArchive ar(stream.get(), ArchiveMode::Load);
    char header[kHuddleGeomHeaderSize];
    ar.ReadRaw(header, kHuddleGeomHeaderSize);
    int32_t version = 0, reserved = 0, count = 0;
    ar.ReadInt32(version);
    ar.ReadInt32(reserved);
    ReadDoubles(ar, f.vertices);
    ReadDoubles(ar, f.texCoords);
    ReadDoubles(ar, f.normals);
    ar.ReadInt32(count);
    // Runs over the flat length rather than count, because count holds faces and each face is
    // several integers.
    for (int32_t& v : f.faces) ar.ReadInt32(v);
    ar.ReadInt32(count);
    CHuddleMaterial material;
    material.Serialize(ar);
    unsigned char flag = 0;
    ar.ReadInt8(flag);
    benchmark::DoNotOptimize(f.faces.data());
  }
}
BENCHMARK(BM_ReadBare)->Name("GeometryStream/bare reads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
