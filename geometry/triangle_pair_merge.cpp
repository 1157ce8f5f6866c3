#include "geometry/triangle_pair_merge.h"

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
class PositionClasses {
 public:
  explicit PositionClasses(const std::vector<CVec3D>& positions) {
    size_t capacity = 16;
    while (capacity < 2 * positions.size()) capacity *= 2;
    slots_.assign(capacity, kEmptySlot);
    mask_ = capacity - 1;
    vertexClass_.resize(positions.size(), -1);
    // Hashes first, so that the table slots can be fetched ahead of use.
    std::vector<uint64_t> hashes(positions.size());
    for (size_t v = 0; v < positions.size(); ++v)
      if (IsFinite(positions[v])) hashes[v] = HashOf(CellKeyOf(positions[v]));
    constexpr size_t kAhead = 16;
    for (size_t v = 0; v < positions.size(); ++v) {
      if (v + kAhead < positions.size()) __builtin_prefetch(&slots_[hashes[v + kAhead] & mask_]);
      if (IsFinite(positions[v])) vertexClass_[v] = ClassOf(positions[v], hashes[v]);
    }
    BuildNearLists();
  }

  // -1 for a position that matches nothing (not finite).
  int32_t ClassOfVertex(int32_t vertex) const { return vertexClass_[vertex]; }
  const CVec3D& Position(int32_t cls) const { return classes_[cls].position; }
  size_t Count() const { return classes_.size(); }

  // The classes within the tolerance of cls, itself included.
  const int32_t* NearBegin(int32_t cls) const { return near_.data() + nearStart_[cls]; }
  const int32_t* NearEnd(int32_t cls) const { return near_.data() + nearStart_[cls + 1]; }

 private:
  struct Cell {
    CellKey key;
    int32_t firstClass;
  };
  struct Class {
    CVec3D position;
    int32_t cell;
    int32_t nextInCell;
  };

  // Index of the cell with this key in cells_, or -1 (inserting when asked).
  // A slot holds the high half of the key's hash above the cell index, so
  // that most probes of other keys are told apart without reading the cell.
  int32_t FindCell(const CellKey& key, uint64_t hash, bool insert) {
    const uint64_t tag = hash & ~uint64_t{0xFFFFFFFF};
    for (size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      const uint64_t entry = slots_[slot];
      if (entry == kEmptySlot) {
        if (!insert) return -1;
        const auto cell = static_cast<int32_t>(cells_.size());
        slots_[slot] = tag | static_cast<uint32_t>(cell);
        cells_.push_back({key, -1});
        return cell;
      }
      if ((entry & ~uint64_t{0xFFFFFFFF}) != tag) continue;
      const auto cell = static_cast<int32_t>(entry & 0xFFFFFFFF);
      if (cells_[cell].key == key) return cell;
    }
  }

  int32_t ClassOf(const CVec3D& p, uint64_t hash) {
    const int32_t cell = FindCell(CellKeyOf(p), hash, true);
    for (int32_t c = cells_[cell].firstClass; c >= 0; c = classes_[c].nextInCell)
      if (classes_[c].position == p) return c;
    classes_.push_back({p, cell, cells_[cell].firstClass});
    cells_[cell].firstClass = static_cast<int32_t>(classes_.size() - 1);
    return cells_[cell].firstClass;
  }

  void BuildNearLists() {
    nearStart_.reserve(classes_.size() + 1);
    nearStart_.push_back(0);
    near_.reserve(classes_.size());
    for (size_t k = 0; k < classes_.size(); ++k) {
      const CVec3D& p = classes_[k].position;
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
              const int32_t cell = FindCell(key, HashOf(key), false);
              if (cell >= 0) AppendNear(cell, p);
            }
      }
      nearStart_.push_back(near_.size());
    }
  }

  void AppendNear(int32_t cell, const CVec3D& p) {
    for (int32_t c = cells_[cell].firstClass; c >= 0; c = classes_[c].nextInCell)
      if (PositionsNear(classes_[c].position, p)) near_.push_back(c);
  }

  static constexpr uint64_t kEmptySlot = ~uint64_t{0};  // cell indices stay below 2^31

  std::vector<uint64_t> slots_;
  size_t mask_ = 0;
  std::vector<Cell> cells_;
  std::vector<Class> classes_;
  std::vector<int32_t> vertexClass_;
  std::vector<size_t> nearStart_;
  std::vector<int32_t> near_;
};

struct FaceInfo {
  CVec3D normal;
  int32_t material;
  bool mergeable;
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

// The classes of the three corners of every mergeable triangle (-1 where a
// corner matches nothing), read in face order by the passes below.
using CornerClasses = std::vector<int32_t>;

void GroupEdges(const std::vector<FaceInfo>& info, const CornerClasses& corners, size_t classCount,
                EdgeGroups* byStart, EdgeGroups* byEnd) {
  byStart->groups.assign(classCount, {0, 0});
  byEnd->groups.assign(classCount, {0, 0});
  auto forEachEdge = [&](auto&& visit) {
    for (size_t f = 0; f < info.size(); ++f) {
      if (!info[f].mergeable) continue;
      const int32_t* c = &corners[3 * f];
      for (uint32_t j = 0; j < 3; ++j) {
        const int32_t s = c[j], e = c[(j + 1) % 3];
        if (s >= 0 && e >= 0) visit(static_cast<uint32_t>(f), j, s, e);
      }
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
                const int32_t* otherBegin, const int32_t* otherEnd, const std::vector<FaceInfo>& info,
                const std::vector<uint8_t>& alive, Choice* best) {
  const FaceInfo& first = info[f];
  const bool oneOther = otherEnd - otherBegin == 1;
  for (const int32_t* cls = clsBegin; cls != clsEnd; ++cls) {
    uint32_t& head = groups.groups[*cls].head;
    const uint32_t end = groups.groups[*cls].end;
    while (head < end && (groups.entries[head].face <= f || !alive[groups.entries[head].face])) ++head;
    for (uint32_t k = head; k < end; ++k) {
      const EdgeEntry& entry = groups.entries[k];
      if (best->found && entry.face > best->face) break;
      if (oneOther ? entry.other != *otherBegin : !IsAmong(entry.other, otherBegin, otherEnd)) continue;
      if (!alive[entry.face]) continue;
      const FaceInfo& second = info[entry.face];
      if (second.material != first.material || !NormalsClose(first.normal, second.normal)) continue;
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

}  // namespace

void MergeTrianglePairs(const std::vector<CVec3D>& positions, std::vector<HuddleFace>& faces) {
  if (faces.size() >= std::numeric_limits<uint32_t>::max() / 3) {
    // Beyond the 32-bit edge numbers of the index (far beyond any mesh that
    // fits in memory): the direct form gives the same result.
    MergeTrianglePairsReference(positions, faces);
    return;
  }
  const PositionClasses classes(positions);
  std::vector<FaceInfo> info(faces.size());
  CornerClasses corners(3 * faces.size(), -1);
  for (size_t f = 0; f < faces.size(); ++f) {
    info[f].material = faces[f].MaterialIndex;
    info[f].mergeable = IsMergeableTriangle(faces[f], positions, &info[f].normal);
    if (info[f].mergeable)
      for (int j = 0; j < 3; ++j) corners[3 * f + j] = classes.ClassOfVertex(faces[f].VertexIndices[j]);
  }
  std::vector<uint8_t> alive(faces.size(), 1);
  EdgeGroups byStart, byEnd;
  GroupEdges(info, corners, classes.Count(), &byStart, &byEnd);

  std::vector<HuddleFace> result;
  result.reserve(faces.size());
  for (size_t f = 0; f < faces.size(); ++f) {
    HuddleFace& first = faces[f];
    if (!alive[f] || first.VertexIndices.empty()) continue;
    Choice best;
    if (info[f].mergeable) {
      const auto face = static_cast<uint32_t>(f);
      for (uint32_t i = 0; i < 3; ++i) {
        // Partner edges run from near B to near A, where edge i runs A -> B.
        const int32_t a = corners[3 * f + i];
        const int32_t b = corners[3 * f + (i + 1) % 3];
        if (a < 0 || b < 0) continue;
        const int32_t *nearA = classes.NearBegin(a), *nearAEnd = classes.NearEnd(a);
        const int32_t *nearB = classes.NearBegin(b), *nearBEnd = classes.NearEnd(b);
        // Search from whichever end point has fewer candidate edges (a fan's
        // centre has many, its rim points few); a short list from B's side
        // is searched without looking at A's.
        const uint32_t fromB = LiveCount(byStart, nearB, nearBEnd);
        if (fromB <= kShortGroup || fromB <= LiveCount(byEnd, nearA, nearAEnd))
          ScanGroups(byStart, nearB, nearBEnd, face, i, nearA, nearAEnd, info, alive, &best);
        else
          ScanGroups(byEnd, nearA, nearAEnd, face, i, nearB, nearBEnd, info, alive, &best);
      }
    }
    if (best.found) {
      // The partner is dropped: it is not taken into the result.
      result.push_back(MergedQuad(first, int(best.i), faces[best.face], int(best.j)));
      alive[best.face] = 0;
    } else {
      result.push_back(std::move(first));
    }
  }
  faces = std::move(result);
}

}  // namespace triangle_pairs
