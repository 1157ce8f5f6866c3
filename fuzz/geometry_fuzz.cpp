// Triangle geometry read from arbitrary bytes through both archives: reading
// either fails cleanly (the geometry is left as it was) or gives a geometry
// that writes and reads back stably; the indexed triangle-pair merge agrees
// with the direct form on whatever faces were read.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "geometry/huddle_geom_base.h"
#include "geometry/triangle_pair_merge.h"
#include "geometry/triangle_pair_merge_reference.h"
#include "platform/com/unknown.h"
#include "platform/memory/global_memory.h"
#include "platform/memory/hglobal_stream.h"
#include "storage/mem_archive.h"
#include "storage/stream_archive.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsUntouched(const CHuddleGeomBase& g) {
  return g.Vertices.empty() && g.TexCoords.empty() && g.Normals.empty() && g.Faces.empty() && g.Materials.empty() &&
         g.Flag == 0 && g.SchemaNumbers[0] == 0 && g.SchemaNumbers[1] == 0;
}

std::vector<uint8_t> Saved(const CHuddleGeomBase& g) {
  ComPtr<IStream> stream;
  Check(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()) == S_OK);
  {
    CStreamArchive ar(stream.get(), ArchiveMode::Store);
    Check(g.SaveStream(ar));
  }
  HGLOBAL block = nullptr;
  Check(GetHGlobalFromStream(stream.get(), &block) == S_OK);
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  const auto* p = static_cast<const uint8_t*>(GlobalLock(block));
  std::vector<uint8_t> bytes(p, p + stat.cbSize.QuadPart);
  GlobalUnlock(block);
  return bytes;
}

// Loads through a memory archive; true when a geometry was read.
bool LoadFromMemory(std::vector<uint8_t>& bytes, CHuddleGeomBase* g, bool objectForm) {
  CMemArchive ar(bytes.data(), static_cast<uint32_t>(bytes.size()), ArchiveMode::Load);
  try {
    if (objectForm) {
      g->Serialize(ar);
      return true;
    }
    return g->LoadStream(ar);
  } catch (CArchiveBaseException) {
    Check(IsUntouched(*g));
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::vector<uint8_t> bytes(data, data + size);

  // The first byte chooses the object form for odd values; the rest is the data.
  CHuddleGeomBase object;
  if (size > 0 && (data[0] & 1)) {
    std::vector<uint8_t> rest(data + 1, data + size);
    LoadFromMemory(rest, &object, true);
  }

  CHuddleGeomBase g;
  const bool loaded = LoadFromMemory(bytes, &g, false);
  if (!loaded) Check(IsUntouched(g));

  // The stream archive must come to the same verdict.
  {
    ComPtr<IStream> stream;
    Check(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()) == S_OK);
    ULONG written = 0;
    if (size) stream->Write(data, static_cast<ULONG>(size), &written);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    CStreamArchive ar(stream.get(), ArchiveMode::Load);
    CHuddleGeomBase viaStream;
    bool streamLoaded = false;
    try {
      streamLoaded = viaStream.LoadStream(ar);
    } catch (CArchiveBaseException) {
      Check(IsUntouched(viaStream));
    }
    Check(streamLoaded == loaded);
  }
  if (!loaded) return 0;

  // Written and read back, the geometry writes the same bytes again.
  std::vector<uint8_t> first = Saved(g);
  CHuddleGeomBase again;
  Check(LoadFromMemory(first, &again, false));
  std::vector<uint8_t> second = Saved(again);
  Check(Saved(again) == second);
  CHuddleGeomBase third;
  Check(LoadFromMemory(second, &third, false));
  Check(Saved(third) == second);

  GuidSet ids;
  g.CollectTextureIds(ids);
  Check(ids.size() <= g.Materials.size());

  if (g.Faces.size() <= 2000) {
    std::vector<HuddleFace> fast = g.Faces, reference = g.Faces;
    triangle_pairs::MergeTrianglePairs(g.Vertices, fast);
    triangle_pairs::MergeTrianglePairsReference(g.Vertices, reference);
    Check(fast == reference);
  }
  return 0;
}
