#include "geometry/triangle_pair_merge.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "geometry/triangle_pair_merge_reference.h"
#include "geometry/triangle_pair_rules.h"
#include "platform/memory/large_block.h"

namespace triangle_pairs {
namespace {

// The index arrays of a large mesh span many megabytes and are read at
// random: they live in huge pages.
template <class T>
using WorkArray = std::vector<T, vantrel::memory::LargeBlockAllocator<T>>;

// Positions are grouped first into classes of exactly equal positions (0 and
// -0 alike, which no tolerance test can tell apart), then each class learns
// the classes within the position tolerance through a grid of cubic cells.
// A cell edge of 2^-40 is far wider than the tolerance, so a coordinate's
// tolerance interval touches at most two cells per axis. The cell of a
// coordinate is a monotonic function of it (scaling by a power of two, adding
// one half, rounding down), which is all the search needs; the half moves the
// cell boundaries off the round coordinates meshes are full of (0.5, 0.25,
// integers), whose tolerance intervals would otherwise straddle a boundary on
// every axis and cost eight cell lookups instead of none.
constexpr double kCellScale = 0x1p40;

double CellOf(double coordinate) { return std::floor(coordinate * kCellScale + 0.5) + 0.0; }  // + 0.0 folds -0

struct CellKey {
  double x, y, z;
  bool operator==(const CellKey&) const = default;
};

CellKey CellKeyOf(const CVec3D& p) { return {CellOf(p.x), CellOf(p.y), CellOf(p.z)}; }

uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

uint64_t HashOf(const CellKey& key) {
  uint64_t h = Mix(std::bit_cast<uint64_t>(key.x));
  h = Mix(h ^ std::bit_cast<uint64_t>(key.y) * 0x9E3779B97F4A7C15ULL);
  return Mix(h ^ std::bit_cast<uint64_t>(key.z) * 0xC2B2AE3D27D4EB4FULL);
}

bool IsFinite(const CVec3D& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The position classes with, for each, the classes within the tolerance.
// A class is its first vertex; the classes of one cell form a chain that
// starts at the cell's first class, which also names the cell in the table.
// Twelve bytes per class and eight per table slot keep the index small:
// every fresh megabyte costs about as much as a pass over it.
class PositionClasses {
 public:
  explicit PositionClasses(const std::vector<CVec3D>& positions) : positions_(positions) {
    size_t capacity = 16;
    while (capacity < 2 * positions.size()) capacity *= 2;
    slots_.assign(capacity, kEmptySlot);
    mask_ = capacity - 1;
    vertexClass_.resize(positions.size(), -1);
    classes_.reserve(positions.size());
    // Hashes a few vertices ahead, so that their table slots can be fetched
    // ahead of use.
    constexpr size_t kAhead = 16;
    uint64_t ahead[kAhead];
    auto hashOf = [&](size_t v) {
      const uint64_t h = IsFinite(positions[v]) ? HashOf(CellKeyOf(positions[v])) : 0;
      __builtin_prefetch(&slots_[h & mask_]);
      return h;
    };
    for (size_t v = 0; v < positions.size() && v < kAhead; ++v) ahead[v] = hashOf(v);
    for (size_t v = 0; v < positions.size(); ++v) {
      const uint64_t hash = ahead[v % kAhead];
      if (v + kAhead < positions.size()) ahead[v % kAhead] = hashOf(v + kAhead);
      if (IsFinite(positions[v])) vertexClass_[v] = ClassOf(static_cast<int32_t>(v), hash);
    }
    BuildNearLists();
  }

  // -1 for a position that matches nothing (not finite).
  int32_t ClassOfVertex(int32_t vertex) const { return vertexClass_[vertex]; }
  const CVec3D& Position(int32_t cls) const { return positions_[classes_[cls].vertex]; }
  size_t Count() const { return classes_.size(); }

  // The classes within the tolerance of cls, itself included.
  const int32_t* NearBegin(int32_t cls) const { return near_.data() + nearStart_[cls]; }
  const int32_t* NearEnd(int32_t cls) const { return near_.data() + nearStart_[cls + 1]; }

 private:
  struct Class {
    int32_t vertex;      // first vertex at this position
    int32_t nextInCell;  // next class of the same cell, or -1
    int32_t cell;        // first class of the cell
  };

  // The first class of the cell with this key, or -1; when insert is set, a
  // missing cell is made with vertex as its first class. A slot holds the
  // high half of the key's hash above the class index, so that most probes
  // of other keys are told apart without reading the class.
  int32_t FindCell(const CellKey& key, uint64_t hash, int32_t insert) {
    const uint64_t tag = hash & ~uint64_t{0xFFFFFFFF};
    for (size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      const uint64_t entry = slots_[slot];
      if (entry == kEmptySlot) {
        if (insert < 0) return -1;
        const auto cls = static_cast<int32_t>(classes_.size());
        slots_[slot] = tag | static_cast<uint32_t>(cls);
        classes_.push_back({insert, -1, cls});
        return cls;
      }
      if ((entry & ~uint64_t{0xFFFFFFFF}) != tag) continue;
      const auto head = static_cast<int32_t>(entry & 0xFFFFFFFF);
      if (CellKeyOf(Position(head)) == key) return head;
    }
  }

  int32_t ClassOf(int32_t vertex, uint64_t hash) {
    const CVec3D& p = positions_[vertex];
    const auto before = classes_.size();
    const int32_t head = FindCell(CellKeyOf(p), hash, vertex);
    if (classes_.size() != before) return head;  // a new cell with its first class
    for (int32_t c = head; c >= 0; c = classes_[c].nextInCell)
      if (Position(c) == p) return c;
    const auto cls = static_cast<int32_t>(classes_.size());
    classes_.push_back({vertex, classes_[head].nextInCell, head});
    classes_[head].nextInCell = cls;
    return cls;
  }

  void BuildNearLists() {
    nearStart_.reserve(classes_.size() + 1);
    nearStart_.push_back(0);
    near_.reserve(classes_.size());
    for (size_t k = 0; k < classes_.size(); ++k) {
      const CVec3D& p = Position(int32_t(k));
      // Every coordinate within the tolerance of c lies between the roundings
      // of c - tolerance and c + tolerance, so their cells bound the search.
      const double lo[3] = {CellOf(p.x - kPositionTolerance), CellOf(p.y - kPositionTolerance),
                            CellOf(p.z - kPositionTolerance)};
      const double hi[3] = {CellOf(p.x + kPositionTolerance), CellOf(p.y + kPositionTolerance),
                            CellOf(p.z + kPositionTolerance)};
      if (lo[0] == hi[0] && lo[1] == hi[1] && lo[2] == hi[2]) {
        // The usual case: the whole tolerance box lies in the class's own cell.
        AppendNear(classes_[k].cell, p);
      } else {
        for (int ix = 0; ix < (lo[0] == hi[0] ? 1 : 2); ++ix)
          for (int iy = 0; iy < (lo[1] == hi[1] ? 1 : 2); ++iy)
            for (int iz = 0; iz < (lo[2] == hi[2] ? 1 : 2); ++iz) {
              const CellKey key{ix ? hi[0] : lo[0], iy ? hi[1] : lo[1], iz ? hi[2] : lo[2]};
              const int32_t cell = FindCell(key, HashOf(key), -1);
              if (cell >= 0) AppendNear(cell, p);
            }
      }
      nearStart_.push_back(near_.size());
    }
  }

  void AppendNear(int32_t cell, const CVec3D& p) {
    for (int32_t c = cell; c >= 0; c = classes_[c].nextInCell)
      if (PositionsNear(Position(c), p)) near_.push_back(c);
  }

  static constexpr uint64_t kEmptySlot = ~uint64_t{0};  // class indices stay below 2^31

  const std::vector<CVec3D>& positions_;
  WorkArray<uint64_t> slots_;
  size_t mask_ = 0;
  WorkArray<Class> classes_;
  WorkArray<int32_t> vertexClass_;
  WorkArray<size_t> nearStart_;
  WorkArray<int32_t> near_;
};

// What the passes below keep of each face, in one byte.
constexpr uint8_t kSearchedEdges = 0x07;  // bit j: edge j is found through the edge groups
constexpr uint8_t kMergeable = 0x08;      // a triangle that may take part in a merge
constexpr uint8_t kAlive = 0x10;          // not yet taken as a partner

// A triangle whose indices all name a vertex, in the order the passes visit
// them: by block of first vertex. Vertex numbers follow the surface in nearly
// every mesh, so a block's triangles read a small part of the positions and
// find their partners among neighbouring blocks, whatever order the faces
// come in. A record is what a partner test reads: one fetch.
struct RankedFace {
  CVec3D normal;  // unit normal, when mergeable
  int32_t v[3];
  int32_t material;
  uint32_t face;  // index among the faces
  uint32_t mergeable;
};
static_assert(sizeof(RankedFace) == 48);

bool TraitsMatch(const RankedFace& a, const RankedFace& b) {
  return a.material == b.material && NormalsClose(a.normal, b.normal);
}

struct FaceData {
  const std::vector<HuddleFace>& faces;
  WorkArray<RankedFace> ranked;
  WorkArray<uint8_t> state;    // per face
  WorkArray<uint32_t> rankOf;  // per face: its place in ranked; made for the edge groups only

  bool Alive(uint32_t f) const { return state[f] & kAlive; }
  // Same material and nearly equal normal as face f.
  bool Matches(uint32_t f, uint32_t g) const { return TraitsMatch(ranked[rankOf[f]], ranked[rankOf[g]]); }
};

// Places the triangles with valid indices in ranked order: by first vertex,
// faces with the same first vertex in their own order. A counting sort by
// block of first vertex spreads them over a few hundred sequential streams;
// a second one within each block, small enough for the cache, orders the
// block. Within a block the faces' own order would be as good for the
// memory, but faces in no order would make the pairing's branches as
// unpredictable as its input.
void RankTriangles(const std::vector<CVec3D>& positions, FaceData& data) {
  constexpr int kBlockBits = 10;
  const auto& faces = data.faces;
  auto valid = [&](const HuddleFace& face) {
    if (face.VertexIndices.size() != 3) return false;
    for (int32_t index : face.VertexIndices)
      if (static_cast<uint32_t>(index) >= positions.size()) return false;
    return true;
  };
  std::vector<uint32_t> start((positions.size() >> kBlockBits) + 2, 0);
  for (const HuddleFace& face : faces)
    if (valid(face)) ++start[(static_cast<uint32_t>(face.VertexIndices[0]) >> kBlockBits) + 1];
  for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
  data.ranked.resize(start.back());
  for (size_t f = 0; f < faces.size(); ++f) {
    const HuddleFace& face = faces[f];
    if (!valid(face)) continue;
    const int32_t* v = face.VertexIndices.data();
    RankedFace& record = data.ranked[start[static_cast<uint32_t>(v[0]) >> kBlockBits]++];
    record.v[0] = v[0];
    record.v[1] = v[1];
    record.v[2] = v[2];
    record.material = face.MaterialIndex;
    record.face = static_cast<uint32_t>(f);
    record.mergeable = 0;
  }
  constexpr uint32_t kLowMask = (1u << kBlockBits) - 1;
  std::vector<uint32_t> offsets(size_t{1} << kBlockBits);
  WorkArray<RankedFace> block;
  for (size_t b = 0; b + 1 < start.size(); ++b) {
    // start[b] is now the end of block b.
    const size_t first = b == 0 ? 0 : start[b - 1], last = start[b];
    if (last - first < 2) continue;
    block.assign(data.ranked.begin() + first, data.ranked.begin() + last);
    std::fill(offsets.begin(), offsets.end(), 0);
    for (const RankedFace& r : block) ++offsets[static_cast<uint32_t>(r.v[0]) & kLowMask];
    uint32_t sum = 0;
    for (uint32_t& o : offsets) sum += std::exchange(o, sum);
    for (const RankedFace& r : block) data.ranked[first + offsets[static_cast<uint32_t>(r.v[0]) & kLowMask]++] = r;
  }
}

// One directed edge of a mergeable triangle: corner j runs from vertex j to
// vertex j + 1. `other` is the class of the end point not used as the key.
struct EdgeEntry {
  uint32_t face;
  int32_t other;
  uint32_t corner;
};

// Directed edges grouped by the class of one end point. Each group is in
// ascending face and corner order, the order in which the direct form scans.
// The head of each group skips, once and for all, the entries at its front
// that can no longer be chosen; head and end of a group sit side by side.
struct EdgeGroups {
  struct Range {
    uint32_t head;  // first entry still worth looking at
    uint32_t end;
  };
  WorkArray<Range> groups;  // one per class
  WorkArray<EdgeEntry> entries;

  uint32_t Live(int32_t cls) const { return groups[cls].end - groups[cls].head; }
};

// The classes of the three corners of face f (-1 where a corner matches
// nothing).
void CornerClassesOf(const PositionClasses& classes, const HuddleFace& face, int32_t c[3]) {
  const int32_t* v = face.VertexIndices.data();
  for (int j = 0; j < 3; ++j) c[j] = classes.ClassOfVertex(v[j]);
}

// Groups the edges marked as searched, the only ones the groups are asked
// about.
void GroupEdges(const FaceData& data, const PositionClasses& classes, EdgeGroups* byStart, EdgeGroups* byEnd) {
  byStart->groups.assign(classes.Count(), {0, 0});
  byEnd->groups.assign(classes.Count(), {0, 0});
  auto forEachEdge = [&](auto&& visit) {
    for (size_t f = 0; f < data.state.size(); ++f) {
      const uint8_t searched = data.state[f] & kSearchedEdges;
      if (!searched) continue;
      int32_t c[3];
      CornerClassesOf(classes, data.faces[f], c);
      for (uint32_t j = 0; j < 3; ++j)
        if (searched & (1u << j)) visit(static_cast<uint32_t>(f), j, c[j], c[(j + 1) % 3]);
    }
  };
  // Sizes first (kept in end), then offsets; end serves as the fill cursor
  // and is the group's end when the entries are in.
  forEachEdge([&](uint32_t, uint32_t, int32_t s, int32_t e) {
    ++byStart->groups[s].end;
    ++byEnd->groups[e].end;
  });
  for (EdgeGroups* table : {byStart, byEnd}) {
    uint32_t offset = 0;
    for (EdgeGroups::Range& g : table->groups) {
      g.head = offset;
      offset += g.end;
      g.end = g.head;
    }
    table->entries.resize(offset);
  }
  forEachEdge([&](uint32_t f, uint32_t j, int32_t s, int32_t e) {
    byStart->entries[byStart->groups[s].end++] = {f, e, j};
    byEnd->entries[byEnd->groups[e].end++] = {f, s, j};
  });
}

constexpr int32_t kThirdUnknown = -1;

// The best partner found so far, in the direct form's scan order: lowest
// face, then lowest edge of the first triangle, then lowest edge of the second.
struct Choice {
  uint32_t face = std::numeric_limits<uint32_t>::max();
  uint32_t i = 0;
  uint32_t j = 0;
  bool found = false;
  int32_t third = kThirdUnknown;  // the partner's vertex off the shared edge, when known

  bool Improves(uint32_t g, uint32_t ei, uint32_t ej) const {
    if (!found) return true;
    if (g != face) return g < face;
    if (ei != i) return ei < i;
    return ej < j;
  }
};

// True when cls is one of the classes in [begin, end).
bool IsAmong(int32_t cls, const int32_t* begin, const int32_t* end) {
  for (const int32_t* c = begin; c != end; ++c)
    if (*c == cls) return true;
  return false;
}

// Looks through the groups of the classes [clsBegin, clsEnd) for partners of
// face f whose free end point (`other`) is one of [otherBegin, otherEnd).
void ScanGroups(EdgeGroups& groups, const int32_t* clsBegin, const int32_t* clsEnd, uint32_t f, uint32_t i,
                const int32_t* otherBegin, const int32_t* otherEnd, const FaceData& data, Choice* best) {
  const bool oneOther = otherEnd - otherBegin == 1;
  for (const int32_t* cls = clsBegin; cls != clsEnd; ++cls) {
    uint32_t& head = groups.groups[*cls].head;
    const uint32_t end = groups.groups[*cls].end;
    while (head < end && (groups.entries[head].face <= f || !data.Alive(groups.entries[head].face))) ++head;
    for (uint32_t k = head; k < end; ++k) {
      const EdgeEntry& entry = groups.entries[k];
      if (best->found && entry.face > best->face) break;
      if (oneOther ? entry.other != *otherBegin : !IsAmong(entry.other, otherBegin, otherEnd)) continue;
      if (!data.Alive(entry.face)) continue;
      if (!data.Matches(f, entry.face)) continue;
      if (best->Improves(entry.face, i, entry.corner)) *best = {entry.face, i, entry.corner, true};
      break;  // later entries of this group come later in scan order
    }
  }
}

// Candidate lists this short are searched as they are.
constexpr uint32_t kShortGroup = 16;

uint32_t LiveCount(const EdgeGroups& groups, const int32_t* clsBegin, const int32_t* clsEnd) {
  uint32_t count = 0;
  for (const int32_t* cls = clsBegin; cls != clsEnd; ++cls) count += groups.Live(*cls);
  return count;
}

// A directed edge both of whose end points are alone in their near lists:
// its partners run exactly between the same two classes the other way.
// Keyed by the lower and the higher class of its end points.
struct PairedEdge {
  uint32_t low;
  uint32_t highAndDirection;  // bit 31: the edge runs from the higher class
  uint32_t edge;              // 3 * rank + corner
};
constexpr uint32_t kReversed = 0x80000000u;
constexpr uint32_t kNoPartner = std::numeric_limits<uint32_t>::max();

// The partner of one edge of an earlier face: an edge of a later face, with
// the vertex of that face off the shared edge, which the quadrilateral takes.
struct PartnerLink {
  uint32_t edge = kNoPartner;  // 3 * face + corner
  int32_t third = 0;
};

// The partner links, gathered by blocks of consecutive faces. Pairing finds
// them in the order of the positions, which for faces in any order is no
// order at all; writing each straight to its face would cost a fetch from
// memory per link. Here each block's links are written one after the other,
// and the final pass spreads one block at a time into a small table.
class FaceLinks {
 public:
  static constexpr int kBlockBits = 12;
  static constexpr size_t kBlockFaces = size_t{1} << kBlockBits;

  // Room for three links per face, most of it never touched.
  explicit FaceLinks(size_t faceCount) : cursor_((faceCount >> kBlockBits) + 1), entries_(3 * faceCount) {
    for (size_t b = 0; b < cursor_.size(); ++b) cursor_[b] = 3 * (b << kBlockBits);
  }

  // The link of edge 3 * face + corner.
  void Add(uint32_t edge, PartnerLink link) { entries_[cursor_[(edge / 3) >> kBlockBits]++] = {edge, link}; }

  // The links of block b into table: entry 3 * (face - first face of b) +
  // corner, kNoPartner where there is none.
  void Spread(size_t b, PartnerLink* table) const {
    std::fill(table, table + 3 * kBlockFaces, PartnerLink{});
    const size_t first = 3 * (b << kBlockBits);
    for (size_t k = first; k < cursor_[b]; ++k) table[entries_[k].edge - first] = entries_[k].link;
  }

 private:
  struct Entry {
    uint32_t edge;
    PartnerLink link;
  };

  std::vector<size_t> cursor_;  // per block: where its next link goes
  vantrel::memory::LargeBuffer<Entry> entries_;
};

// Pairs the edges between isolated classes by sorting them on their class
// pair, instead of looking each one up at random in a table as large as the
// mesh. The edges are first spread into blocks of 2^kBlockBits consecutive
// low classes (one pass that writes a few thousand sequential streams), then
// each block, small enough for the cache, is sorted and read in place.
//
// A class pair with exactly one edge each way gives the earlier face's edge
// its partner, when the two faces match. A pair with more edges one way and
// at least one the other (an edge shared by three or more triangles,
// repeated triangles) leaves all its edges to the edge groups, which know
// how to pick among many.
class EdgePairing {
 public:
  static constexpr int kBlockBits = 10;

  EdgePairing(size_t classCount, size_t faceCount)
      : blockCount_((classCount >> kBlockBits) + 1, 0), links_(faceCount) {}

  // First pass: count an edge between classes s and e.
  void Count(int32_t s, int32_t e) { ++blockCount_[static_cast<uint32_t>(std::min(s, e)) >> kBlockBits]; }

  // Places the blocks in chunks of at most about kChunkEdges edges.
  void StartFilling() {
    constexpr size_t kChunkEdges = size_t{1} << 20;
    const size_t blocks = blockCount_.size();
    fill_.resize(blocks);
    end_.resize(blocks);
    for (size_t b0 = 0; b0 < blocks;) {
      size_t size = blockCount_[b0], b1 = b0 + 1;
      while (b1 < blocks && size + blockCount_[b1] <= kChunkEdges) size += blockCount_[b1++];
      chunks_.emplace_back(size);
      PairedEdge* at = chunks_.back().data();
      for (size_t b = b0; b < b1; ++b) {
        fill_[b] = at;
        at += blockCount_[b];
        end_[b] = at;
      }
      b0 = b1;
    }
  }

  // Second pass: the same edges, numbered by rank.
  void Add(int32_t s, int32_t e, uint32_t edge) {
    const auto lo = static_cast<uint32_t>(std::min(s, e)), hi = static_cast<uint32_t>(std::max(s, e));
    *fill_[lo >> kBlockBits]++ = {lo, hi | (s > e ? kReversed : 0u), edge};
  }

  // Pairs the edges; marks those left to the edge groups in data.state.
  void Pair(FaceData& data) {
    WorkArray<PairedEdge> block;
    std::vector<uint32_t> offsets(size_t{1} << kBlockBits);
    for (size_t b = 0; b < blockCount_.size(); ++b) {
      PairedEdge* first = end_[b] - blockCount_[b];
      PairedEdge* last = end_[b];
      const auto n = static_cast<size_t>(last - first);
      if (n < 2) continue;
      // Counting sort of the block by low class.
      std::fill(offsets.begin(), offsets.end(), 0);
      const uint32_t mask = (1u << kBlockBits) - 1;
      for (const PairedEdge* e = first; e != last; ++e) ++offsets[e->low & mask];
      uint32_t sum = 0;
      for (uint32_t& o : offsets) {
        const uint32_t count = o;
        o = sum;
        sum += count;
      }
      block.resize(n);
      for (const PairedEdge* e = first; e != last; ++e) block[offsets[e->low & mask]++] = *e;
      for (size_t r0 = 0; r0 < n;) {
        size_t r1 = r0 + 1;
        while (r1 < n && block[r1].low == block[r0].low) ++r1;
        if (r1 - r0 >= 2) PairRun(block.data() + r0, block.data() + r1, data);
        r0 = r1;
      }
    }
    chunks_ = {};
  }

  const FaceLinks& Links() const { return links_; }

 private:
  static uint32_t HighOf(const PairedEdge& e) { return e.highAndDirection & ~kReversed; }

  // The edges of one low class: grouped by high class, each group paired.
  void PairRun(PairedEdge* first, PairedEdge* last, FaceData& data) {
    // Insertion sort on the high class: runs are a handful of edges, save
    // around the centre of a fan.
    if (last - first > 32) {
      std::sort(first, last, [](const PairedEdge& x, const PairedEdge& y) { return HighOf(x) < HighOf(y); });
    } else {
      for (PairedEdge* p = first + 1; p < last; ++p) {
        const PairedEdge moving = *p;
        PairedEdge* q = p;
        for (; q > first && HighOf(q[-1]) > HighOf(moving); --q) *q = q[-1];
        *q = moving;
      }
    }
    for (PairedEdge* g0 = first; g0 < last;) {
      PairedEdge* g1 = g0 + 1;
      while (g1 < last && HighOf(*g1) == HighOf(*g0)) ++g1;
      if (g1 - g0 >= 2) PairGroup(g0, g1, data);
      g0 = g1;
    }
  }

  void PairGroup(PairedEdge* first, PairedEdge* last, FaceData& data) {
    size_t reversed = 0;
    for (PairedEdge* e = first; e != last; ++e) reversed += (e->highAndDirection & kReversed) != 0;
    const size_t forward = static_cast<size_t>(last - first) - reversed;
    if (forward == 0 || reversed == 0) return;  // no edge runs the other way
    if (forward == 1 && reversed == 1) {
      const RankedFace* a = &data.ranked[first[0].edge / 3];
      const RankedFace* b = &data.ranked[first[1].edge / 3];
      uint32_t i = first[0].edge % 3, j = first[1].edge % 3;
      if (a == b) return;  // a face is never its own partner
      if (a->face > b->face) {
        std::swap(a, b);
        std::swap(i, j);
      }
      // These two are each other's only candidates: faces that do not match
      // need no link.
      if (TraitsMatch(*a, *b)) links_.Add(3 * a->face + i, {3 * b->face + j, b->v[(j + 2) % 3]});
      return;
    }
    for (PairedEdge* e = first; e != last; ++e)
      data.state[data.ranked[e->edge / 3].face] |= uint8_t(1u << (e->edge % 3));
  }

  std::vector<uint32_t> blockCount_;  // edges per block of low classes
  std::vector<PairedEdge*> fill_;     // per block: where its next edge goes
  std::vector<PairedEdge*> end_;      // per block: its end
  std::vector<WorkArray<PairedEdge>> chunks_;
  FaceLinks links_;  // per edge of an earlier face
};

}  // namespace

void MergeTrianglePairs(const std::vector<CVec3D>& positions, std::vector<HuddleFace>& faces) {
  if (faces.size() >= std::numeric_limits<uint32_t>::max() / 3) {
    // Beyond the 32-bit edge numbers of the index (far beyond any mesh that
    // fits in memory): the direct form gives the same result.
    MergeTrianglePairsReference(positions, faces);
    return;
  }
  const PositionClasses classes(positions);
  // A class alone in its near list matches exactly its own positions. Per
  // vertex, in one word read by the passes over the faces: the class of an
  // isolated position, the complement (negative) of any other class, and
  // kNoClass for a position that matches nothing.
  constexpr int32_t kNoClass = std::numeric_limits<int32_t>::min();
  WorkArray<int32_t> vertexKey(positions.size());
  for (size_t v = 0; v < positions.size(); ++v) {
    const int32_t c = classes.ClassOfVertex(static_cast<int32_t>(v));
    vertexKey[v] = c < 0 ? kNoClass : classes.NearEnd(c) - classes.NearBegin(c) == 1 ? c : ~c;
  }

  FaceData data{faces, {}, WorkArray<uint8_t>(faces.size(), kAlive), {}};
  RankTriangles(positions, data);
  EdgePairing pairing(classes.Count(), faces.size());
  // Visits the edges of a mergeable triangle whose end points both match
  // something: paired(s, e, j) for those between isolated classes, searched
  // (j) for the others, which the edge groups answer for.
  auto forEachEdge = [&](const RankedFace& record, auto&& paired) {
    const int32_t k[3] = {vertexKey[record.v[0]], vertexKey[record.v[1]], vertexKey[record.v[2]]};
    for (uint32_t j = 0; j < 3; ++j) {
      const int32_t s = k[j], e = k[(j + 1) % 3];
      if (s == kNoClass || e == kNoClass) continue;
      if (s < 0 || e < 0 || s == e)
        data.state[record.face] |= uint8_t(1u << j);
      else
        paired(s, e, j);
    }
  };
  // The triangles in ranked order: their unit normals, and the edges to pair
  // counted, then placed.
  for (RankedFace& record : data.ranked) {
    if (!UnitNormal(positions[record.v[0]], positions[record.v[1]], positions[record.v[2]], &record.normal)) continue;
    record.mergeable = 1;
    data.state[record.face] |= kMergeable;
    forEachEdge(record, [&](int32_t s, int32_t e, uint32_t) { pairing.Count(s, e); });
  }
  pairing.StartFilling();
  for (size_t r = 0; r < data.ranked.size(); ++r)
    if (data.ranked[r].mergeable)
      forEachEdge(data.ranked[r], [&](int32_t s, int32_t e, uint32_t j) { pairing.Add(s, e, uint32_t(3 * r + j)); });
  pairing.Pair(data);

  bool anySearched = false;
  for (uint8_t s : data.state) anySearched |= (s & kSearchedEdges) != 0;
  EdgeGroups byStart, byEnd;
  if (anySearched) {
    data.rankOf.resize(faces.size());
    for (size_t r = 0; r < data.ranked.size(); ++r) data.rankOf[data.ranked[r].face] = static_cast<uint32_t>(r);
    GroupEdges(data, classes, &byStart, &byEnd);
  } else {
    data.ranked = {};  // only the edge groups' partner tests read it from here on
  }

  // The result is written over the faces: the k-th result face stems from
  // face k or a later one, and the faces after the current one, where every
  // partner lies, are still untouched.
  size_t out = 0;
  constexpr size_t kPartnersAhead = 16;
  std::vector<PartnerLink> blockLinks(3 * FaceLinks::kBlockFaces);
  for (size_t f = 0; f < faces.size(); ++f) {
    const size_t inBlock = f & (FaceLinks::kBlockFaces - 1);
    if (inBlock == 0) pairing.Links().Spread(f >> FaceLinks::kBlockBits, blockLinks.data());
    if (inBlock + kPartnersAhead < FaceLinks::kBlockFaces) {
      // The states of a later face's partners.
      const PartnerLink* ahead = &blockLinks[3 * (inBlock + kPartnersAhead)];
      for (int i = 0; i < 3; ++i)
        if (ahead[i].edge != kNoPartner) __builtin_prefetch(&data.state[ahead[i].edge / 3]);
    }
    if (!data.Alive(uint32_t(f)) || faces[f].VertexIndices.empty()) continue;
    const auto face = static_cast<uint32_t>(f);
    Choice best;
    if (data.state[f] & kMergeable) {
      const PartnerLink* links = &blockLinks[3 * inBlock];
      for (uint32_t i = 0; i < 3; ++i) {
        if (links[i].edge == kNoPartner) continue;
        const uint32_t g = links[i].edge / 3, j = links[i].edge % 3;
        if (data.Alive(g) && best.Improves(g, i, j)) best = {g, i, j, true, links[i].third};
      }
      const uint8_t searched = data.state[f] & kSearchedEdges;
      if (searched) {
        int32_t c[3];
        CornerClassesOf(classes, faces[f], c);
        for (uint32_t i = 0; i < 3; ++i) {
          if (!(searched & (1u << i))) continue;
          // Partner edges run from near B to near A, where edge i runs A -> B.
          const int32_t a = c[i], b = c[(i + 1) % 3];
          const int32_t *nearA = classes.NearBegin(a), *nearAEnd = classes.NearEnd(a);
          const int32_t *nearB = classes.NearBegin(b), *nearBEnd = classes.NearEnd(b);
          // Search from whichever end point has fewer candidate edges (a
          // fan's centre has many, its rim points few); a short list from
          // B's side is searched without looking at A's.
          const uint32_t fromB = LiveCount(byStart, nearB, nearBEnd);
          if (fromB <= kShortGroup || fromB <= LiveCount(byEnd, nearA, nearAEnd))
            ScanGroups(byStart, nearB, nearBEnd, face, i, nearA, nearAEnd, data, &best);
          else
            ScanGroups(byEnd, nearA, nearAEnd, face, i, nearB, nearBEnd, data, &best);
        }
      }
    }
    HuddleFace& target = faces[out++];
    if (best.found) {
      // The partner is dropped: it is not taken into the result.
      const int32_t* v = faces[f].VertexIndices.data();
      const int32_t third = best.third != kThirdUnknown ? best.third : faces[best.face].VertexIndices[(best.j + 2) % 3];
      const int32_t quad[4] = {v[(best.i + 1) % 3], v[(best.i + 2) % 3], v[best.i], third};
      target.VertexIndices.assign(quad, quad + 4);
      target.NormalIndex = faces[f].NormalIndex;
      target.MaterialIndex = faces[f].MaterialIndex;
      data.state[best.face] &= uint8_t(~kAlive);
    } else if (&target != &faces[f]) {
      target = std::move(faces[f]);
    }
  }
  faces.resize(out);
}

}  // namespace triangle_pairs
