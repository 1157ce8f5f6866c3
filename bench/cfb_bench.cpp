// Compound files: our engine beside libgsf and beside a plain file doing the
// same work. (a) one stream of 256 MiB written and read back, (b) 10,000
// streams of 100 bytes in 100 storages written and read back, (c) opening a
// file and enumerating one storage of n elements (reported with its
// complexity, which must stay within n log n).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cfb/storage_api.h"
#include "platform/com/utf.h"

// After the platform headers: the LOCK_WRITE macro of <fcntl.h> would clash
// with the LOCKTYPE enum.
#include <fcntl.h>
#include <unistd.h>

#ifdef VANTREL_HAVE_GSF
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>
#endif

namespace {

// These flags serve for the file and for the storages and streams inside it. STGM_CREATE replaces
// an element that already exists, which BM_Big_Ours_Replacing relies on when it saves over its own
// file. STGM_TRANSACTED is absent, so storages open in direct mode and the writers call no Commit.
// The storage API requires STGM_SHARE_EXCLUSIVE when a child element is opened or created.
constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kRead = STGM_READ | STGM_SHARE_EXCLUSIVE;
// Keep this a multiple of kChunk. The writers step by whole chunks, here 256 of 1 MiB, and a
// remainder would be rounded up to a full chunk, so the byte rates would no longer match the work.
constexpr size_t kBigSize = size_t{256} << 20;
constexpr size_t kChunk = size_t{1} << 20;
constexpr int kStorages = 100;
constexpr int kStreamsEach = 100;
// Well below the 4096-byte cutoff of the compound file format, so these streams belong in the mini
// stream rather than in sectors of their own. One pass is 100 * 100 streams, or 1,000,000 bytes of
// payload.
constexpr size_t kSmallSize = 100;

// The process id keeps two runs at the same time from sharing files. An unset or empty TMPDIR
// falls back to /tmp, so process 4242 gets /tmp/vantrel-bench-4242-big-ours.cfb.
std::string BenchPath(const std::string& name) {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder && *folder ? folder : "/tmp") + "/vantrel-bench-" + std::to_string(getpid()) + "-" + name;
}

// The source of the bytes for our writer, the plain one and libgsf's, built on the first call and
// then shared. A writer may take at most kChunk bytes from it at a time.
const std::vector<uint8_t>& Chunk() {
  static const std::vector<uint8_t> chunk = [] {
    std::vector<uint8_t> bytes(kChunk);
    // The product alone repeats after 256 bytes; the shifted term moves the pattern by one every
    // 2048 bytes. Byte 2 is 262 mod 256 = 6, and byte 2048 is 0 + 1 = 1 where byte 0 is 0.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
    return bytes;
  }();
  return chunk;
}

std::u16string U16(const std::string& text) { return FromUtf8(text); }

// ---- ours ----

void OursWriteBig(const std::string& path) {
  // Locals are destroyed in reverse order, so the stream is released before the root storage that
  // contains it. Keep root declared first.
  ComPtr<IStorage> root;
  ComPtr<IStream> stream;
  if (FAILED(StgCreateDocfile(U16(path).c_str(), kCreate, 0, root.put())) ||
      FAILED(root->CreateStream(u"Big", kCreate, 0, 0, stream.put())))
    std::abort();
  for (size_t done = 0; done < kBigSize; done += kChunk)
    if (FAILED(stream->Write(Chunk().data(), kChunk, nullptr))) std::abort();
}

size_t OursReadBig(const std::string& path) {
  ComPtr<IStorage> root;
  ComPtr<IStream> stream;
  if (FAILED(StgOpenStorage(U16(path).c_str(), nullptr, kRead, nullptr, 0, root.put())) ||
      FAILED(root->OpenStream(u"Big", nullptr, kRead, 0, stream.put())))
    std::abort();
  std::vector<uint8_t> buffer(kChunk);
  size_t total = 0;
  // Starting read at 1 lets the loop begin. The increment runs after the body and adds the count
  // just read, so the empty read at the end of the stream adds 0 and then stops the loop: 256 full
  // reads and one empty one for the big stream.
  for (ULONG read = 1; read > 0; total += read)
    if (FAILED(stream->Read(buffer.data(), kChunk, &read))) std::abort();
  return total;
}

// OursReadSmall rebuilds the same names, Storage0 to Storage99 and Stream0 to Stream99 in each, so
// naming and counts must change in both. The pointers live inside the loops, so each stream is
// released before the next is created, and each storage after its streams.
void OursWriteSmall(const std::string& path) {
  ComPtr<IStorage> root;
  if (FAILED(StgCreateDocfile(U16(path).c_str(), kCreate, 0, root.put()))) std::abort();
  for (int s = 0; s < kStorages; ++s) {
    ComPtr<IStorage> storage;
    if (FAILED(root->CreateStorage(U16("Storage" + std::to_string(s)).c_str(), kCreate, 0, 0, storage.put())))
      std::abort();
    for (int i = 0; i < kStreamsEach; ++i) {
      ComPtr<IStream> stream;
      // The order matters: || stops at the first failure, so Write is not reached through a null
      // stream pointer.
      if (FAILED(storage->CreateStream(U16("Stream" + std::to_string(i)).c_str(), kCreate, 0, 0, stream.put())) ||
          FAILED(stream->Write(Chunk().data(), kSmallSize, nullptr)))
        std::abort();
    }
  }
}

size_t OursReadSmall(const std::string& path) {
  ComPtr<IStorage> root;
  if (FAILED(StgOpenStorage(U16(path).c_str(), nullptr, kRead, nullptr, 0, root.put()))) std::abort();
  uint8_t buffer[kSmallSize];
  size_t total = 0;
  for (int s = 0; s < kStorages; ++s) {
    ComPtr<IStorage> storage;
    if (FAILED(
            root->OpenStorage(U16("Storage" + std::to_string(s)).c_str(), nullptr, kRead, nullptr, 0, storage.put())))
      std::abort();
    for (int i = 0; i < kStreamsEach; ++i) {
      ComPtr<IStream> stream;
      ULONG read = 0;
      // One Read is enough because the buffer is as large as the stream OursWriteSmall wrote. The
      // count actually read goes into the total, not the size asked for.
      if (FAILED(storage->OpenStream(U16("Stream" + std::to_string(i)).c_str(), nullptr, kRead, 0, stream.put())) ||
          FAILED(stream->Read(buffer, kSmallSize, &read)))
        std::abort();
      total += read;
    }
  }
  return total;
}

// Creates the elements directly under the root and leaves them empty, so the file is almost
// entirely directory. That makes opening and enumerating it a measure of directory work, for our
// engine and for libgsf alike.
void OursWriteFlat(const std::string& path, int count) {
  ComPtr<IStorage> root;
  if (FAILED(StgCreateDocfile(U16(path).c_str(), kCreate, 0, root.put()))) std::abort();
  for (int i = 0; i < count; ++i) {
    ComPtr<IStream> stream;
    if (FAILED(root->CreateStream(U16("Element" + std::to_string(i)).c_str(), kCreate, 0, 0, stream.put())))
      std::abort();
  }
}

size_t OursEnumerate(const std::string& path) {
  ComPtr<IStorage> root;
  ComPtr<IEnumSTATSTG> elements;
  if (FAILED(StgOpenStorage(U16(path).c_str(), nullptr, kRead, nullptr, 0, root.put())) ||
      FAILED(root->EnumElements(0, nullptr, 0, elements.put())))
    std::abort();
  STATSTG stats[64];
  size_t count = 0;
  // A batch shorter than 64 does not end the loop; an empty one does. With 10,000 elements that is
  // 156 full batches, one of 16, and a last call that fetches 0.
  for (ULONG fetched = 1; fetched > 0; count += fetched) {
    elements->Next(64, stats, &fetched);
    // Next allocates each name with the COM task allocator and the caller owns it. Without this
    // call every iteration of the benchmark would leak one string per element.
    for (ULONG i = 0; i < fetched; ++i) CoTaskMemFree(stats[i].pwcsName);
  }
  return count;
}

// ---- plain file: the same bytes, no structure ----

void PlainWrite(const std::string& path, size_t size, size_t piece) {
  // O_TRUNC drops old content, so a path can be reused with another size. The piece must not
  // exceed kChunk, the length of the source buffer, and size should be a multiple of piece because
  // the loop writes whole pieces.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < size; done += piece)
    if (write(fd, Chunk().data(), piece) != static_cast<ssize_t>(piece)) std::abort();
  close(fd);
}

size_t PlainRead(const std::string& path, size_t piece) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  std::vector<uint8_t> buffer(piece);
  size_t total = 0;
  // The initial 1 only gets the loop started. Each count is added after its read, and the 0
  // returned at end of file adds nothing and ends the loop.
  for (ssize_t got = 1; got > 0; total += static_cast<size_t>(got)) got = read(fd, buffer.data(), piece);
  close(fd);
  return total;
}

#ifdef VANTREL_HAVE_GSF

GsfOutfile* GsfCreate(const std::string& path) {
  gsf_init();
  GsfOutput* output = gsf_output_stdio_new(path.c_str(), nullptr);
  if (!output) std::abort();
  GsfOutfile* outfile = gsf_outfile_msole_new(output);
  // The outfile holds its own reference to the output, so dropping ours leaves the outfile as the
  // owner. GsfClose then has a single object to release.
  g_object_unref(output);
  return outfile;
}

GsfInfile* GsfOpen(const std::string& path) {
  gsf_init();
  GsfInput* input = gsf_input_stdio_new(path.c_str(), nullptr);
  if (!input) std::abort();
  // The error argument is null, so a null result is the one sign that the file is not a readable
  // compound file. As in GsfCreate, the new object keeps its own reference to the input.
  GsfInfile* infile = gsf_infile_msole_new(input, nullptr);
  g_object_unref(input);
  if (!infile) std::abort();
  return infile;
}

// Closing comes before the release because it completes the compound file. The callers close their
// child streams and storages first.
void GsfClose(GsfOutfile* outfile) {
  gsf_output_close(GSF_OUTPUT(outfile));
  g_object_unref(outfile);
}

void GsfWriteBig(const std::string& path) {
  GsfOutfile* outfile = GsfCreate(path);
  // FALSE asks for a stream; GsfWriteSmall passes TRUE to get a storage that can hold children.
  GsfOutput* stream = gsf_outfile_new_child(outfile, "Big", FALSE);
  for (size_t done = 0; done < kBigSize; done += kChunk) gsf_output_write(stream, kChunk, Chunk().data());
  gsf_output_close(stream);
  g_object_unref(stream);
  GsfClose(outfile);
}

size_t GsfReadBig(const std::string& path) {
  GsfInfile* infile = GsfOpen(path);
  GsfInput* stream = gsf_infile_child_by_name(infile, "Big");
  std::vector<uint8_t> buffer(kChunk);
  size_t total = 0;
  while (gsf_input_remaining(stream) > 0) {
    // gsf_input_read returns null when asked for more than remains, so the request is cut to the
    // remainder. The explicit gsf_off_t gives std::min one signed type for both arguments.
    const size_t n = static_cast<size_t>(std::min<gsf_off_t>(gsf_input_remaining(stream), kChunk));
    if (!gsf_input_read(stream, n, buffer.data())) std::abort();
    total += n;
  }
  g_object_unref(stream);
  g_object_unref(infile);
  return total;
}

void GsfWriteSmall(const std::string& path) {
  GsfOutfile* outfile = GsfCreate(path);
  for (int s = 0; s < kStorages; ++s) {
    GsfOutput* storage = gsf_outfile_new_child(outfile, ("Storage" + std::to_string(s)).c_str(), TRUE);
    for (int i = 0; i < kStreamsEach; ++i) {
      // A storage comes back typed as a plain GsfOutput, so it needs the cast before it can take
      // children.
      GsfOutput* stream = gsf_outfile_new_child(GSF_OUTFILE(storage), ("Stream" + std::to_string(i)).c_str(), FALSE);
      gsf_output_write(stream, kSmallSize, Chunk().data());
      gsf_output_close(stream);
      g_object_unref(stream);
    }
    // Closed after its streams and before the outfile, from the inside out.
    gsf_output_close(storage);
    g_object_unref(storage);
  }
  GsfClose(outfile);
}

size_t GsfReadSmall(const std::string& path) {
  GsfInfile* infile = GsfOpen(path);
  uint8_t buffer[kSmallSize];
  size_t total = 0;
  for (int s = 0; s < kStorages; ++s) {
    GsfInput* storage = gsf_infile_child_by_name(infile, ("Storage" + std::to_string(s)).c_str());
    for (int i = 0; i < kStreamsEach; ++i) {
      GsfInput* stream = gsf_infile_child_by_name(GSF_INFILE(storage), ("Stream" + std::to_string(i)).c_str());
      // The size comes from the file, while the buffer holds kSmallSize bytes. This therefore
      // works for files from GsfWriteSmall, whose streams are exactly that long, and not for
      // arbitrary ones.
      const size_t n = static_cast<size_t>(gsf_input_size(stream));
      if (!gsf_input_read(stream, n, buffer)) std::abort();
      total += n;
      g_object_unref(stream);
    }
    g_object_unref(storage);
  }
  g_object_unref(infile);
  return total;
}

size_t GsfEnumerate(const std::string& path) {
  GsfInfile* infile = GsfOpen(path);
  const int count = gsf_infile_num_children(infile);
  size_t named = 0;
  // Asking for each name makes the work comparable with OursEnumerate, which receives names in its
  // STATSTG records. These strings belong to the infile, so nothing is freed here.
  for (int i = 0; i < count; ++i) named += gsf_infile_name_by_index(infile, i) != nullptr;
  g_object_unref(infile);
  return named;
}

#endif

// ---- the cases ----

// Each iteration saves a new document: the previous one is removed first,
// untimed. BM_Big_Ours_Replacing saves over the existing file instead, which
// adds making the new file durable before it takes the old one's place.
void NewDocument(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  // On the first iteration there is usually no file yet; the failed unlink is harmless and its
  // result is ignored.
  unlink(path.c_str());
  state.ResumeTiming();
}

void BM_Big_Ours(benchmark::State& state) {
  const std::string path = BenchPath("big-ours.cfb");
  for (auto _ : state) {
    NewDocument(state, path);
    OursWriteBig(path);
    benchmark::DoNotOptimize(OursReadBig(path));
  }
  // The factor 2 counts the write and the read back: 512 MiB per iteration. BM_BigWrite and
  // BM_BigRead leave it out because they time one direction.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize * 2));
  unlink(path.c_str());
}

void BM_Big_Ours_Replacing(benchmark::State& state) {
  const std::string path = BenchPath("big-ours-replacing.cfb");
  // An untimed first save, so that the first iteration already replaces an existing file like the
  // later ones.
  OursWriteBig(path);
  for (auto _ : state) {
    OursWriteBig(path);
    benchmark::DoNotOptimize(OursReadBig(path));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize * 2));
  unlink(path.c_str());
}

void BM_Big_PlainFile(benchmark::State& state) {
  const std::string path = BenchPath("big-plain.bin");
  for (auto _ : state) {
    NewDocument(state, path);
    PlainWrite(path, kBigSize, kChunk);
    benchmark::DoNotOptimize(PlainRead(path, kChunk));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize * 2));
  unlink(path.c_str());
}

// The halves of the big cases apart, to see where the time goes: writing a
// new document, and reading one back from the page cache.
void BM_BigWrite(benchmark::State& state, const char* name, void (*write)(const std::string&)) {
  const std::string path = BenchPath(std::string("big-write-") + name);
  for (auto _ : state) {
    NewDocument(state, path);
    write(path);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
  unlink(path.c_str());
}

// The two functions must be a pair: read opens the file that write produced. Writing happens once,
// outside the timed loop, and leaves the data in the page cache.
void BM_BigRead(benchmark::State& state, const char* name, void (*write)(const std::string&),
                size_t (*read)(const std::string&)) {
  const std::string path = BenchPath(std::string("big-read-") + name);
  write(path);
  for (auto _ : state) benchmark::DoNotOptimize(read(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
  unlink(path.c_str());
}

// These two fix the size and piece so that the plain file functions fit the pointer types
// BM_BigWrite and BM_BigRead take.
void PlainWriteBig(const std::string& path) { PlainWrite(path, kBigSize, kChunk); }
size_t PlainReadBig(const std::string& path) { return PlainRead(path, kChunk); }

void BM_SmallStreams_Ours(benchmark::State& state) {
  const std::string path = BenchPath("small-ours.cfb");
  for (auto _ : state) {
    NewDocument(state, path);
    OursWriteSmall(path);
    benchmark::DoNotOptimize(OursReadSmall(path));
  }
  // A stream counts as one item although it is both written and read, giving 10,000 items per
  // iteration. The bytes below count both directions, 2,000,000 per iteration.
  state.SetItemsProcessed(state.iterations() * kStorages * kStreamsEach);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStorages * kStreamsEach * kSmallSize * 2));
  unlink(path.c_str());
}

void BM_SmallStreams_PlainFile(benchmark::State& state) {
  const std::string path = BenchPath("small-plain.bin");
  for (auto _ : state) {
    NewDocument(state, path);
    // The same payload as the small streams in the same pieces: 10,000 writes of 100 bytes. The
    // difference from BM_SmallStreams_Ours is thus the cost of names, storages and layout.
    PlainWrite(path, kStorages * kStreamsEach * kSmallSize, kSmallSize);
    benchmark::DoNotOptimize(PlainRead(path, kSmallSize));
  }
  state.SetItemsProcessed(state.iterations() * kStorages * kStreamsEach);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStorages * kStreamsEach * kSmallSize * 2));
  unlink(path.c_str());
}

void BM_OpenEnumerate_Ours(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string path = BenchPath("flat-ours-" + std::to_string(count) + ".cfb");
  // Built once and untimed. The loop reopens the file in each iteration, so the result covers the
  // open as well as the enumeration.
  OursWriteFlat(path, count);
  for (auto _ : state) benchmark::DoNotOptimize(OursEnumerate(path));
  state.SetItemsProcessed(state.iterations() * count);
  // Tells the library which n this run stands for; the Complexity() fit at registration needs it.
  state.SetComplexityN(count);
  unlink(path.c_str());
}

void BM_OpenEnumerate_PlainFile(benchmark::State& state) {
  // The directory's bytes read from a plain file: the floor of any open.
  const int count = static_cast<int>(state.range(0));
  const std::string path = BenchPath("flat-plain.bin");
  // A directory entry in the compound file format takes 128 bytes, so 1024 elements become 131,072
  // bytes, read back as two 64 KiB blocks and an empty read.
  PlainWrite(path, static_cast<size_t>(count) * 128, 128);
  for (auto _ : state) benchmark::DoNotOptimize(PlainRead(path, 64 * 1024));
  state.SetItemsProcessed(state.iterations() * count);
  state.SetComplexityN(count);
  unlink(path.c_str());
}

// UseRealTime bases the rates and iteration counts on wall-clock time. CPU time would leave out
// the waits for the file system.
BENCHMARK(BM_Big_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Big_Ours_Replacing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Big_PlainFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BigWrite, Ours, "ours", OursWriteBig)->Unit(benchmark::kMillisecond)->UseRealTime();
// The first argument after the function labels the case in the report, and the string goes into
// the file name. The rest are the functions to time.
BENCHMARK_CAPTURE(BM_BigRead, Ours, "ours", OursWriteBig, OursReadBig)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BigWrite, PlainFile, "plain", PlainWriteBig)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BigRead, PlainFile, "plain", PlainWriteBig, PlainReadBig)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SmallStreams_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallStreams_PlainFile)->Unit(benchmark::kMillisecond)->UseRealTime();
// The sizes are 1024, 4096, 16384 and 65536, plus 10,000. The fit is held to n log n, whereas the
// plain file case below lets the library choose the best matching curve.
BENCHMARK(BM_OpenEnumerate_Ours)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Arg(10000)
    ->Complexity(benchmark::oNLogN)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OpenEnumerate_PlainFile)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Complexity()
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef VANTREL_HAVE_GSF

// Same steps and byte count as BM_Big_Ours, so the two rates compare directly.
void BM_Big_Gsf(benchmark::State& state) {
  const std::string path = BenchPath("big-gsf.cfb");
  for (auto _ : state) {
    NewDocument(state, path);
    GsfWriteBig(path);
    benchmark::DoNotOptimize(GsfReadBig(path));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize * 2));
  unlink(path.c_str());
}

void BM_SmallStreams_Gsf(benchmark::State& state) {
  const std::string path = BenchPath("small-gsf.cfb");
  for (auto _ : state) {
    NewDocument(state, path);
    GsfWriteSmall(path);
    benchmark::DoNotOptimize(GsfReadSmall(path));
  }
  state.SetItemsProcessed(state.iterations() * kStorages * kStreamsEach);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStorages * kStreamsEach * kSmallSize * 2));
  unlink(path.c_str());
}

// Using our writer means both readers get files with the same layout, and the difference lies in
// the reading alone.
void BM_OpenEnumerate_Gsf(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string path = BenchPath("flat-gsf-" + std::to_string(count) + ".cfb");
  OursWriteFlat(path, count);  // the same file, read by libgsf
  for (auto _ : state) benchmark::DoNotOptimize(GsfEnumerate(path));
  state.SetItemsProcessed(state.iterations() * count);
  state.SetComplexityN(count);
  unlink(path.c_str());
}

BENCHMARK(BM_Big_Gsf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BigWrite, Gsf, "gsf", GsfWriteBig)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BigRead, Gsf, "gsf", GsfWriteBig, GsfReadBig)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallStreams_Gsf)->Unit(benchmark::kMillisecond)->UseRealTime();
// libgsf's open grows much faster than n log n; its range stops at 16384.
BENCHMARK(BM_OpenEnumerate_Gsf)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 14)
    ->Arg(10000)
    ->Complexity(benchmark::oNLogN)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#endif

}  // namespace
