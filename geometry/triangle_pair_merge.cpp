#include "geometry/triangle_pair_merge.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "geometry/triangle_pair_merge_reference.h"
#include "geometry/triangle_pair_rules.h"

namespace triangle_pairs {
namespace {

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
  std::vector<uint64_t> slots_;
  size_t mask_ = 0;
  std::vector<Class> classes_;
  std::vector<int32_t> vertexClass_;
  std::vector<size_t> nearStart_;
  std::vector<int32_t> near_;
};

// What the passes below keep of each face, in one byte.
constexpr uint8_t kSearchedEdges = 0x07;  // bit j: edge j is found through the edge groups
constexpr uint8_t kMergeable = 0x08;      // a triangle that may take part in a merge
constexpr uint8_t kAlive = 0x10;          // not yet taken as a partner

// The face data a partner test reads: the unit normal of each mergeable
// triangle (the material is read from the face), and the state bytes.
struct FaceData {
  const std::vector<HuddleFace>& faces;
  std::vector<CVec3D> normals;
  std::vector<uint8_t> state;

  bool Alive(uint32_t f) const { return state[f] & kAlive; }
  // Same material and nearly equal normal as face f.
  bool Matches(uint32_t f, uint32_t g) const {
    return faces[g].MaterialIndex == faces[f].MaterialIndex && NormalsClose(normals[f], normals[g]);
  }
};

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
  std::vector<Range> groups;  // one per class
  std::vector<EdgeEntry> entries;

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

// The best partner found so far, in the direct form's scan order: lowest
// face, then lowest edge of the first triangle, then lowest edge of the second.
struct Choice {
  uint32_t face = std::numeric_limits<uint32_t>::max();
  uint32_t i = 0;
  uint32_t j = 0;
  bool found = false;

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
  uint32_t edge;              // 3 * face + corner
};
constexpr uint32_t kReversed = 0x80000000u;
constexpr uint32_t kNoPartner = std::numeric_limits<uint32_t>::max();

// Pairs the edges between isolated classes by sorting them on their class
// pair, instead of looking each one up at random in a table as large as the
// mesh. The edges are first spread into blocks of 2^kBlockBits consecutive
// low classes (one pass that writes a few thousand sequential streams), then
// each block, small enough for the cache, is sorted and read in place.
//
// A class pair with exactly one edge each way gives the earlier face's edge
// its partner edge in `partner`. A pair with more edges one way and at least
// one the other (an edge shared by three or more triangles, repeated
// triangles) leaves all its edges to the edge groups, which know how to pick
// among many.
class EdgePairing {
 public:
  static constexpr int kBlockBits = 10;

  EdgePairing(size_t classCount, size_t faceCount)
      : blockCount_((classCount >> kBlockBits) + 1, 0), partner_(3 * faceCount, kNoPartner) {}

  // First pass: count an edge between classes s and e.
  void Count(int32_t s, int32_t e) { ++blockCount_[static_cast<uint32_t>(std::min(s, e)) >> kBlockBits]; }

  // Places the blocks in chunks of at most about kChunkEdges edges: memory
  // in pieces of this size is reused from one call to the next, where one
  // larger piece would be mapped afresh, and every fresh page costs a fault.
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

  // Second pass: the same edges.
  void Add(int32_t s, int32_t e, uint32_t edge) {
    const auto lo = static_cast<uint32_t>(std::min(s, e)), hi = static_cast<uint32_t>(std::max(s, e));
    *fill_[lo >> kBlockBits]++ = {lo, hi | (s > e ? kReversed : 0u), edge};
  }

  // Pairs the edges; marks those left to the edge groups in `state`.
  void Pair(std::vector<uint8_t>& state) {
    std::vector<PairedEdge> block;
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
        if (r1 - r0 >= 2) PairRun(block.data() + r0, block.data() + r1, state);
        r0 = r1;
      }
      // The partners land all over the mesh: their lines are fetched a few
      // writes ahead, so that the writes do not wait one after the other.
      constexpr size_t kAhead = 16;
      for (size_t k = 0; k < pairs_.size(); ++k) {
        if (k + kAhead < pairs_.size()) __builtin_prefetch(&partner_[pairs_[k + kAhead].first], 1);
        partner_[pairs_[k].first] = pairs_[k].second;
      }
      pairs_.clear();
    }
    chunks_ = {};
  }

  uint32_t PartnerOf(size_t edge) const { return partner_[edge]; }
  const uint32_t* PartnersOfFace(size_t f) const { return &partner_[3 * f]; }

 private:
  static uint32_t HighOf(const PairedEdge& e) { return e.highAndDirection & ~kReversed; }

  // The edges of one low class: grouped by high class, each group paired.
  void PairRun(PairedEdge* first, PairedEdge* last, std::vector<uint8_t>& state) {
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
      if (g1 - g0 >= 2) PairGroup(g0, g1, state);
      g0 = g1;
    }
  }

  void PairGroup(PairedEdge* first, PairedEdge* last, std::vector<uint8_t>& state) {
    size_t reversed = 0;
    for (PairedEdge* e = first; e != last; ++e) reversed += (e->highAndDirection & kReversed) != 0;
    const size_t forward = static_cast<size_t>(last - first) - reversed;
    if (forward == 0 || reversed == 0) return;  // no edge runs the other way
    if (forward == 1 && reversed == 1) {
      uint32_t p = first[0].edge, q = first[1].edge;
      if (p / 3 == q / 3) return;  // a face is never its own partner
      if (p > q) std::swap(p, q);
      pairs_.push_back({p, q});
      return;
    }
    for (PairedEdge* e = first; e != last; ++e) state[e->edge / 3] |= uint8_t(1u << (e->edge % 3));
  }

  std::vector<uint32_t> blockCount_;  // edges per block of low classes
  std::vector<PairedEdge*> fill_;     // per block: where its next edge goes
  std::vector<PairedEdge*> end_;      // per block: its end
  std::vector<std::vector<PairedEdge>> chunks_;
  std::vector<std::pair<uint32_t, uint32_t>> pairs_;  // of the current block: edge, partner edge
  std::vector<uint32_t> partner_;  // per edge of an earlier face: the partner edge, or kNoPartner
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
  std::vector<int32_t> vertexKey(positions.size());
  for (size_t v = 0; v < positions.size(); ++v) {
    const int32_t c = classes.ClassOfVertex(static_cast<int32_t>(v));
    vertexKey[v] = c < 0 ? kNoClass : classes.NearEnd(c) - classes.NearBegin(c) == 1 ? c : ~c;
  }

  FaceData data{faces, std::vector<CVec3D>(faces.size()), std::vector<uint8_t>(faces.size(), kAlive)};
  EdgePairing pairing(classes.Count(), faces.size());
  // Visits the edges of mergeable triangles whose end points both match
  // something: paired(s, e, j) for those between isolated classes, searched
  // (j) for the others, which the edge groups answer for.
  auto forEachEdge = [&](size_t f, auto&& paired) {
    const int32_t* v = faces[f].VertexIndices.data();
    const int32_t k[3] = {vertexKey[v[0]], vertexKey[v[1]], vertexKey[v[2]]};
    for (uint32_t j = 0; j < 3; ++j) {
      const int32_t s = k[j], e = k[(j + 1) % 3];
      if (s == kNoClass || e == kNoClass) continue;
      if (s < 0 || e < 0 || s == e)
        data.state[f] |= uint8_t(1u << j);
      else
        paired(s, e, j);
    }
  };
  // Faces in any order read positions and classes at random: fetch those of
  // a later face ahead of use.
  constexpr size_t kAhead = 8;
  for (size_t f = 0; f < faces.size(); ++f) {
    if (f + kAhead < faces.size() && faces[f + kAhead].VertexIndices.size() == 3) {
      const int32_t* v = faces[f + kAhead].VertexIndices.data();
      for (int j = 0; j < 3; ++j)
        if (static_cast<uint32_t>(v[j]) < positions.size()) {
          __builtin_prefetch(positions.data() + v[j]);
          __builtin_prefetch(vertexKey.data() + v[j]);
        }
    }
    if (!IsMergeableTriangle(faces[f], positions, &data.normals[f])) continue;
    data.state[f] |= kMergeable;
    forEachEdge(f, [&](int32_t s, int32_t e, uint32_t) { pairing.Count(s, e); });
  }
  pairing.StartFilling();
  for (size_t f = 0; f < faces.size(); ++f) {
    if (f + kAhead < faces.size() && (data.state[f + kAhead] & kMergeable)) {
      const int32_t* v = faces[f + kAhead].VertexIndices.data();
      for (int j = 0; j < 3; ++j) __builtin_prefetch(vertexKey.data() + v[j]);
    }
    if (data.state[f] & kMergeable)
      forEachEdge(f, [&](int32_t s, int32_t e, uint32_t j) { pairing.Add(s, e, static_cast<uint32_t>(3 * f + j)); });
  }
  pairing.Pair(data.state);

  bool anySearched = false;
  for (uint8_t s : data.state) anySearched |= (s & kSearchedEdges) != 0;
  EdgeGroups byStart, byEnd;
  if (anySearched) GroupEdges(data, classes, &byStart, &byEnd);

  // The result is written over the faces: the k-th result face stems from
  // face k or a later one, and the faces after the current one, where every
  // partner lies, are still untouched.
  size_t out = 0;
  constexpr size_t kPartnersAhead = 8;
  for (size_t f = 0; f < faces.size(); ++f) {
    if (f + kPartnersAhead < faces.size()) {
      // The partners of a later face, whose normal and material will be read.
      const uint32_t* ahead = pairing.PartnersOfFace(f + kPartnersAhead);
      for (int i = 0; i < 3; ++i)
        if (ahead[i] != kNoPartner) {
          __builtin_prefetch(&data.normals[ahead[i] / 3]);
          __builtin_prefetch(&faces[ahead[i] / 3]);
        }
    }
    if (!data.Alive(uint32_t(f)) || faces[f].VertexIndices.empty()) continue;
    const auto face = static_cast<uint32_t>(f);
    Choice best;
    if (data.state[f] & kMergeable) {
      const uint32_t* partners = pairing.PartnersOfFace(f);
      for (uint32_t i = 0; i < 3; ++i) {
        if (partners[i] == kNoPartner) continue;
        const uint32_t g = partners[i] / 3, j = partners[i] % 3;
        if (data.Alive(g) && best.Improves(g, i, j) && data.Matches(face, g)) best = {g, i, j, true};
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
      const int32_t quad[4] = {v[(best.i + 1) % 3], v[(best.i + 2) % 3], v[best.i],
                               faces[best.face].VertexIndices[(best.j + 2) % 3]};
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
