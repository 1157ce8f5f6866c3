#include "geometry/triangle_pair_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "geometry/triangle_pair_merge_reference.h"

namespace triangle_pairs {
namespace {

HuddleFace Face(std::vector<int32_t> vertices, int32_t material = 0, int32_t normal = 0) {
  return HuddleFace{std::move(vertices), normal, material};
}

// Both forms on the same input; they must agree exactly.
std::vector<HuddleFace> MergeBoth(const std::vector<CVec3D>& positions, const std::vector<HuddleFace>& faces) {
  std::vector<HuddleFace> fast = faces, reference = faces;
  MergeTrianglePairs(positions, fast);
  MergeTrianglePairsReference(positions, reference);
  EXPECT_EQ(fast, reference);
  return fast;
}

// A unit square in the z = 0 plane: 0 (0,0), 1 (1,0), 2 (0,1), 3 (1,1).
const std::vector<CVec3D> kSquare = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};

TEST(TrianglePairMerge, NeighboursSharingAnEdgeInOppositeDirectionsBecomeOneQuad) {
  const auto result = MergeBoth(kSquare, {Face({0, 1, 2}, 0, 7), Face({2, 1, 3}, 0, 8)});
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0], Face({2, 0, 1, 3}, 0, 7));
}

TEST(TrianglePairMerge, QuadTakesThePlaceOfTheFirstTriangle) {
  std::vector<CVec3D> positions = kSquare;
  positions.push_back({5, 5, 5});
  const auto result = MergeBoth(positions, {Face({0, 1, 2}), Face({0, 1, 4, 2}), Face({2, 1, 3})});
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].VertexIndices, (std::vector<int32_t>{2, 0, 1, 3}));
  EXPECT_EQ(result[1].VertexIndices, (std::vector<int32_t>{0, 1, 4, 2}));
}

TEST(TrianglePairMerge, PairsThatMustStaySeparate) {
  // Fourth point lifted so that the second triangle's normal differs by about
  // the given amount in its y component.
  auto lifted = [](double dy) {
    std::vector<CVec3D> p = kSquare;
    // Normal of (2,1,3) is proportional to (-z3, -z3, 1) for P3 = (1,1,z3).
    p[3].z = dy;
    return p;
  };
  struct Case {
    const char* name;
    std::vector<CVec3D> positions;
    std::vector<HuddleFace> faces;
  };
  const Case cases[] = {
      {"different materials", kSquare, {Face({0, 1, 2}, 0), Face({2, 1, 3}, 1)}},
      {"normals 0.0011 apart", lifted(0.0011), {Face({0, 1, 2}), Face({2, 1, 3})}},
      {"edge shared in the same direction", kSquare, {Face({0, 1, 2}), Face({1, 2, 3})}},
      {"zero-area triangle", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, -1, 0}}, {Face({0, 1, 2}), Face({1, 0, 3})}},
      {"vertex index past the list", kSquare, {Face({0, 1, 2}), Face({2, 1, 9})}},
      {"negative vertex index", kSquare, {Face({0, 1, -1}), Face({2, 1, 3})}},
      {"positions 1e-14 apart", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1e-14, 1, 0}},
       {Face({0, 1, 2}), Face({4, 1, 3})}},
      {"not a number", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {NAN, 1, 0}}, {Face({0, 1, 4}), Face({4, 1, 3})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MergeBoth(c.positions, c.faces), c.faces);
  }
}

TEST(TrianglePairMerge, NearlyEqualNormalsAndPositionsStillMerge) {
  std::vector<CVec3D> positions = kSquare;
  positions[3].z = 0.0009;                  // normal about 0.0009 off
  positions.push_back({1e-15, 1 - 1e-15, 0});  // within the position tolerance of point 2
  const auto result = MergeBoth(positions, {Face({0, 1, 2}), Face({4, 1, 3})});
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].VertexIndices, (std::vector<int32_t>{2, 0, 1, 3}));
}

TEST(TrianglePairMerge, QuadsPassAndEmptyFacesAreRemoved) {
  const auto result = MergeBoth(kSquare, {Face({}), Face({0, 1, 3, 2}), Face({}, 0, 0), Face({0, 1})});
  EXPECT_EQ(result, (std::vector<HuddleFace>{Face({0, 1, 3, 2}), Face({0, 1})}));
}

TEST(TrianglePairMerge, ATriangleMergesOnceAndOnlyWithALaterOne) {
  // 0 and 1 form a pair; 2 could pair with 1 too but 1 is taken; 3 pairs with 2.
  const std::vector<CVec3D> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}};
  const auto result = MergeBoth(p, {Face({0, 1, 2}), Face({2, 1, 3}), Face({1, 4, 3}), Face({3, 4, 5})});
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].VertexIndices, (std::vector<int32_t>{2, 0, 1, 3}));
  EXPECT_EQ(result[1].VertexIndices, (std::vector<int32_t>{3, 1, 4, 5}));
}

// ---------------------------------------------------------------------------
// The indexed form against the direct one on generated meshes.

struct Mesh {
  std::vector<CVec3D> positions;
  std::vector<HuddleFace> faces;
};

using Rng = std::mt19937_64;

int Pick(Rng& rng, int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
double Uniform(Rng& rng, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

// Coordinate offsets at and around the position tolerance.
double TinyOffset(Rng& rng) {
  static const double kOffsets[] = {0.0,     -0.0,    1e-16, -1e-16,  1e-15,  -1e-15, 1.1e-15, -1.1e-15,
                                    2.2e-15, -2.2e-15, kPositionTolerance, -kPositionTolerance,
                                    std::nextafter(kPositionTolerance, 0.0), 3e-15, -3e-15, 1e-14};
  return kOffsets[Pick(rng, std::size(kOffsets))];
}

// Grid of quads split along a random diagonal, faces shuffled; options add
// duplicated vertices, bumps near the normal tolerance, flipped windings and
// mixed materials.
Mesh Grid(Rng& rng, int nx, int ny, bool duplicates, bool bumps, bool flips, int materials) {
  Mesh m;
  auto vertex = [&](int x, int y) { return static_cast<int32_t>(y * (nx + 1) + x); };
  for (int y = 0; y <= ny; ++y)
    for (int x = 0; x <= nx; ++x) {
      double z = 0.0;
      if (bumps && Pick(rng, 4) == 0) z = Uniform(rng, 0.0, 0.002);
      m.positions.push_back({x * 0.5, y * 0.25, z});
    }
  auto maybeDuplicate = [&](int32_t v) {
    if (!duplicates || Pick(rng, 3) != 0) return v;
    m.positions.push_back(m.positions[v]);
    return static_cast<int32_t>(m.positions.size() - 1);
  };
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) {
      int32_t a = vertex(x, y), b = vertex(x + 1, y), c = vertex(x, y + 1), d = vertex(x + 1, y + 1);
      std::vector<std::vector<int32_t>> tris =
          Pick(rng, 2) ? std::vector<std::vector<int32_t>>{{a, b, d}, {a, d, c}}
                       : std::vector<std::vector<int32_t>>{{a, b, c}, {c, b, d}};
      for (auto& t : tris) {
        for (auto& v : t) v = maybeDuplicate(v);
        std::rotate(t.begin(), t.begin() + Pick(rng, 3), t.end());
        if (flips && Pick(rng, 5) == 0) std::swap(t[0], t[1]);
        m.faces.push_back(Face(t, Pick(rng, materials), Pick(rng, 4)));
      }
    }
  std::shuffle(m.faces.begin(), m.faces.end(), rng);
  return m;
}

// Random triangles over a small lattice of points, so that many share edges
// both ways, with quads, empty faces and bad indices mixed in.
Mesh Soup(Rng& rng, int points, int faces) {
  Mesh m;
  for (int i = 0; i < points; ++i) m.positions.push_back({double(Pick(rng, 3)), double(Pick(rng, 3)), 0.0});
  for (int i = 0; i < faces; ++i) {
    const int kind = Pick(rng, 20);
    std::vector<int32_t> v;
    if (kind == 0) {
    } else if (kind == 1) {
      v = {Pick(rng, points), Pick(rng, points), Pick(rng, points), Pick(rng, points)};
    } else if (kind == 2) {
      v = {Pick(rng, points), Pick(rng, points), points + Pick(rng, 3) - 1};
    } else {
      v = {Pick(rng, points), Pick(rng, points), Pick(rng, points)};
    }
    m.faces.push_back(Face(v, Pick(rng, 2)));
  }
  return m;
}

// Points on a 3x3 lattice moved by offsets at the position tolerance, and
// points either side of a cell boundary of the edge index, in space and near
// the origin: many pairs are near ties.
Mesh NearTies(Rng& rng, int points, int faces, double scale) {
  Mesh m;
  const double kCell = 0x1p-40;
  for (int i = 0; i < points; ++i) {
    CVec3D p{Pick(rng, 3) * scale + TinyOffset(rng), Pick(rng, 3) * scale + TinyOffset(rng), TinyOffset(rng)};
    // Cell boundaries lie at odd multiples of half a cell.
    if (Pick(rng, 4) == 0) p.x = (Pick(rng, 3) + 0.5) * kCell + TinyOffset(rng);
    if (Pick(rng, 4) == 0) p.y = -0.5 * kCell + TinyOffset(rng);
    if (Pick(rng, 8) == 0) p.z = Pick(rng, 2) * kCell + TinyOffset(rng);
    m.positions.push_back(p);
  }
  for (int i = 0; i < faces; ++i)
    m.faces.push_back(Face({Pick(rng, points), Pick(rng, points), Pick(rng, points)}, Pick(rng, 2)));
  return m;
}

// A fan around one centre with some rim triangles repeated and reversed.
Mesh Fan(Rng& rng, int segments) {
  Mesh m;
  m.positions.push_back({0, 0, 0});
  for (int k = 0; k < segments; ++k) {
    const double angle = 2 * M_PI * k / segments;
    m.positions.push_back({std::cos(angle), std::sin(angle), Pick(rng, 8) == 0 ? 1e-3 : 0.0});
  }
  for (int k = 0; k < segments; ++k) {
    const int32_t r0 = 1 + k, r1 = 1 + (k + 1) % segments;
    m.faces.push_back(Face({0, r0, r1}));
    if (Pick(rng, 6) == 0) m.faces.push_back(Face({r1, r0, 0}));
    if (Pick(rng, 6) == 0) m.faces.push_back(Face({0, r0, r1}));
  }
  std::shuffle(m.faces.begin(), m.faces.end(), rng);
  return m;
}

// Many copies of one pair of neighbours and of a reversed triangle, shuffled.
Mesh Copies(Rng& rng, int copies) {
  Mesh m{kSquare, {}};
  for (int i = 0; i < copies; ++i) {
    m.faces.push_back(Face({0, 1, 2}, Pick(rng, 2)));
    m.faces.push_back(Face({2, 1, 3}, Pick(rng, 2)));
    if (Pick(rng, 3) == 0) m.faces.push_back(Face({1, 0, 2}));
  }
  std::shuffle(m.faces.begin(), m.faces.end(), rng);
  return m;
}

// Points that no tolerance test accepts, and signed zeros.
Mesh SpecialValues(Rng& rng, int faces) {
  const double inf = std::numeric_limits<double>::infinity();
  const double big = std::numeric_limits<double>::max();
  Mesh m{{{0, 0, 0}, {-0.0, 0, -0.0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {NAN, 0, 0}, {inf, 1, 0}, {1, -inf, 0},
          {big, 0, 0}, {-big, big, 0}, {big, big, 0}, {1e300, 1e300, 0}, {0, 1e300, 0}},
         {}};
  const int n = static_cast<int>(m.positions.size());
  for (int i = 0; i < faces; ++i) m.faces.push_back(Face({Pick(rng, n), Pick(rng, n), Pick(rng, n)}));
  return m;
}

struct Tally {
  size_t meshes = 0, merges = 0, kept = 0;
};

void Compare(const Mesh& mesh, Tally* tally) {
  std::vector<HuddleFace> fast = mesh.faces, reference = mesh.faces;
  MergeTrianglePairs(mesh.positions, fast);
  MergeTrianglePairsReference(mesh.positions, reference);
  ASSERT_EQ(fast, reference);
  ++tally->meshes;
  for (const HuddleFace& f : fast) (f.VertexIndices.size() == 4 ? tally->merges : tally->kept)++;
}

TEST(TrianglePairMerge, IndexedFormMatchesDirectFormOnGeneratedMeshes) {
  struct Family {
    const char* name;
    std::function<Mesh(Rng&)> make;
  };
  const Family families[] = {
      {"grid", [](Rng& r) { return Grid(r, 1 + Pick(r, 12), 1 + Pick(r, 12), false, false, false, 1); }},
      {"grid with duplicates", [](Rng& r) { return Grid(r, 1 + Pick(r, 10), 1 + Pick(r, 10), true, false, false, 1); }},
      {"bumpy grid", [](Rng& r) { return Grid(r, 1 + Pick(r, 10), 1 + Pick(r, 10), true, true, true, 1); }},
      {"mixed materials", [](Rng& r) { return Grid(r, 1 + Pick(r, 10), 1 + Pick(r, 10), true, true, true, 3); }},
      {"soup", [](Rng& r) { return Soup(r, 4 + Pick(r, 20), 1 + Pick(r, 60)); }},
      {"near ties", [](Rng& r) { return NearTies(r, 4 + Pick(r, 20), 1 + Pick(r, 80), 1.0); }},
      {"near ties at the origin", [](Rng& r) { return NearTies(r, 4 + Pick(r, 20), 1 + Pick(r, 80), 1e-14); }},
      {"near ties far out", [](Rng& r) { return NearTies(r, 4 + Pick(r, 20), 1 + Pick(r, 80), 4096.0 + 0x1p-41); }},
      {"fan", [](Rng& r) { return Fan(r, 3 + Pick(r, 40)); }},
      {"copies", [](Rng& r) { return Copies(r, 1 + Pick(r, 30)); }},
      {"special values", [](Rng& r) { return SpecialValues(r, 1 + Pick(r, 60)); }},
  };
  for (const Family& family : families) {
    SCOPED_TRACE(family.name);
    Tally tally;
    for (uint64_t seed = 0; seed < 400; ++seed) {
      Rng rng(seed);
      Compare(family.make(rng), &tally);
      if (HasFatalFailure()) {
        ADD_FAILURE() << "seed " << seed;
        return;
      }
    }
    // Every family must exercise both outcomes, or the comparison proves little.
    EXPECT_GT(tally.merges, 0u);
    EXPECT_GT(tally.kept, 0u);
  }
}

TEST(TrianglePairMerge, IndexedFormMatchesDirectFormOnLargeMeshes) {
  Tally tally;
  for (uint64_t seed = 0; seed < 4; ++seed) {
    Rng rng(1000 + seed);
    Compare(Grid(rng, 60, 40, true, true, true, 2), &tally);
    Compare(Soup(rng, 9, 3000), &tally);
    Compare(NearTies(rng, 40, 3000, 1.0), &tally);
  }
  EXPECT_GT(tally.merges, 0u);
}

// A grid in row order, each quad's two triangles side by side: every
// partner is the next face, so the direct form stays linear even for a mesh
// large enough to fill many blocks and several chunks of the edge index. A
// few quads whose halves differ in material leave triangles that pair with a
// neighbour or not at all (and make the direct form scan to the end).
TEST(TrianglePairMerge, IndexedFormMatchesDirectFormOnAGridOfAMillionEdges) {
  const int nx = 640, ny = 600;
  Mesh m;
  for (int y = 0; y <= ny; ++y)
    for (int x = 0; x <= nx; ++x) m.positions.push_back({x * 0.5, y * 0.25, 0.0});
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) {
      const int32_t a = y * (nx + 1) + x, b = a + 1, c = a + nx + 1, d = c + 1;
      const int32_t material = (x * 7 + y * 13) % 40000 == 0 ? 1 : 0;
      m.faces.push_back(Face({a, b, d}, 0));
      m.faces.push_back(Face({a, d, c}, material));
    }
  Tally tally;
  Compare(m, &tally);
  EXPECT_GT(tally.merges, 0u);
  EXPECT_GT(tally.kept, 0u);
}

}  // namespace
}  // namespace triangle_pairs
