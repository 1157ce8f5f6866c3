// Archive throughput: 1,000,000 doubles and 100,000 short strings written and
// read through CStreamArchive over a memory stream and through CMemArchive.
// Each pass is timed beside a plain memcpy of the same bytes in the same
// iteration; the counter "x_memcpy" is the archive's time over memcpy's.
// "medium_calls/value" and "allocs/value" come from one extra pass outside the
// timing and show the archive's cost model: one medium call per fixed-width
// value, two per string, no allocation per value.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "platform/memory/hglobal_stream.h"
#include "storage/mem_archive.h"
#include "storage/stream_archive.h"

namespace {
// It keeps growing and is not reset; a pass is measured as the difference between two readings.
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// AddressSanitizer keeps its own allocator: the global operator new is not
// replaced under it, and such builds report no allocation counts.
#if defined(__SANITIZE_ADDRESS__)
#define ARCHIVE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The check is nested instead of joined with && because a compiler without __has_feature could not
// parse the call in the same condition.
#define ARCHIVE_UNDER_ASAN 1
#endif
#endif

// Counts every allocation of the program; the archive benchmarks read the
// count around one pass. Out of line, so that the compiler never pairs an
// inlined free with new.
#if !defined(ARCHIVE_UNDER_ASAN)
[[gnu::noinline]] void* operator new(size_t size) {
  // Relaxed order is enough, since the number orders no other memory access.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory, so a request for 0 bytes
  // asks for 1. The standard operator new[] calls this function, so array allocations are counted
  // too.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both forms of delete, plain and
// sized, have to give it back with free.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }
#endif

namespace {

constexpr size_t kDoubles = 1'000'000;
constexpr size_t kStrings = 100'000;

// Built on first use and then shared. The benchmarks pass DoubleBytes() to RunAgainstMemcpy, which
// builds this vector while the arguments are evaluated, so its construction stays out of the
// timing.
const std::vector<double>& Doubles() {
  static const std::vector<double> values = [] {
    std::vector<double> v(kDoubles);
    // Quarter steps are exact in binary: index 0 gives -1000, index 4000 gives 0 and the last
    // index gives 248999.75.
    for (size_t i = 0; i < kDoubles; ++i) v[i] = static_cast<double>(i) * 0.25 - 1000.0;
    return v;
  }();
  return values;
}

// Names as a document holds them: "Material 00042" and the like (14 units).
const std::vector<std::u16string>& Strings() {
  static const std::vector<std::u16string> values = [] {
    std::vector<std::u16string> v(kStrings);
    for (size_t i = 0; i < kStrings; ++i) {
      std::u16string s = u"Material 00000";
      // Digits are written from the right, starting at position 13. For i = 42, k = 0 writes '2'
      // at 13, k = 1 writes '4' at 12, and the rest become '0'. Five digits suffice because i
      // stays below 100,000.
      for (size_t k = 0, n = i; k < 5; ++k, n /= 10) s[13 - k] = static_cast<char16_t>(u'0' + n % 10);
      v[i] = s;
    }
    return v;
  }();
  return values;
}

// The archive bytes of Strings(): the image memcpy copies.
const std::vector<uint8_t>& StringBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b;
    for (const std::u16string& s : Strings()) {
      const uint32_t n = static_cast<uint32_t>(s.size());
      // Each string is a 4-byte length in UTF-16 units followed by the units without a terminator.
      // A 14-unit name takes 4 + 28 = 32 bytes, so the whole image is 3,200,000 bytes.
      b.insert(b.end(), reinterpret_cast<const uint8_t*>(&n), reinterpret_cast<const uint8_t*>(&n) + 4);
      b.insert(b.end(), reinterpret_cast<const uint8_t*>(s.data()), reinterpret_cast<const uint8_t*>(s.data()) + 2 * n);
    }
    return b;
  }();
  return bytes;
}

// Counts the transfers that reach a stream; everything goes on to the stream.
class CountingStream final : public IStream {
 public:
  // The inner stream is borrowed without AddRef, so the caller must keep it alive for as long as
  // this wrapper is used.
  explicit CountingStream(IStream* inner) : inner_(inner) {}
  uint64_t transfers = 0;

  // Answered by the inner stream, so calls made through an interface obtained here go past the
  // counter.
  HRESULT QueryInterface(REFIID riid, void** object) override { return inner_->QueryInterface(riid, object); }
  // The wrapper lives on the stack of CountStreamPass, so the reference counts are fixed and
  // Release deletes nothing.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    // Counted before the call is made, so a transfer that fails or comes up short counts as one as
    // well.
    ++transfers;
    return inner_->Read(buffer, count, read);
  }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    ++transfers;
    return inner_->Write(buffer, count, written);
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    return inner_->Seek(move, origin, position);
  }
  HRESULT SetSize(ULARGE_INTEGER size) override { return inner_->SetSize(size); }
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    return inner_->CopyTo(target, count, read, written);
  }
  HRESULT Commit(DWORD flags) override { return inner_->Commit(flags); }
  HRESULT Revert() override { return inner_->Revert(); }
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override {
    return inner_->LockRegion(offset, count, type);
  }
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override {
    return inner_->UnlockRegion(offset, count, type);
  }
  HRESULT Stat(STATSTG* stat, DWORD flags) override { return inner_->Stat(stat, flags); }
  HRESULT Clone(IStream** out) override { return inner_->Clone(out); }

 private:
  IStream* inner_;
};

ComPtr<IStream> NewMemoryStream() {
  ComPtr<IStream> stream;
  // The null handle asks for new memory, and TRUE makes the stream free it on its last release.
  // Without a stream there is nothing to measure, so a failure ends the program.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) std::abort();
  return stream;
}

// Reads begin at the current position, which is the end after a write or an earlier full pass, so
// each reading pass has to start from here.
void Rewind(IStream* stream) {
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

// A memory archive that counts the calls reaching its medium.
class CountingMemArchive final : public CMemArchive {
 public:
  using CMemArchive::CMemArchive;
  uint64_t transfers = 0;
  // The archive is its own medium, so there is no stream to wrap; the count is taken by overriding
  // the two byte-level calls, which then do the real work in the base class.
  void WriteBytes(const void* data, uint32_t count) override {
    ++transfers;
    CMemArchive::WriteBytes(data, count);
  }
  uint32_t ReadBytes(void* data, uint32_t count) override {
    ++transfers;
    return CMemArchive::ReadBytes(data, count);
  }
};

// Written against CArchiveBase, so the stream and the memory archive run the same loop and differ
// just in what lies beneath it.
void WriteDoubles(CArchiveBase& ar) {
  for (const double& d : Doubles()) ar.WriteDouble(d);
}
// The size of out decides how many values are read, so the caller must give it kDoubles elements
// beforehand.
void ReadDoubles(CArchiveBase& ar, std::vector<double>& out) {
  for (double& d : out) ar.ReadDouble(d);
}
void WriteStrings(CArchiveBase& ar) {
  for (const std::u16string& s : Strings()) ar.WriteString(s);
}
// As with the doubles, out must already have one element per string to be read.
void ReadStrings(CArchiveBase& ar, std::vector<std::u16string>& out) {
  for (std::u16string& s : out) ar.ReadString(s);
}

using Clock = std::chrono::steady_clock;

// The std::function is called once per pass, not once per value, so its indirect call hardly
// weighs on the result. A steady clock is used because a clock adjustment cannot make the
// difference negative.
double Seconds(const std::function<void()>& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times `pass` and a memcpy of `bytes` in each iteration; reports the ratio.
void RunAgainstMemcpy(benchmark::State& state, const std::vector<uint8_t>& bytes, const std::function<void()>& pass) {
  // Allocated and zeroed before the loop, so the memcpy does not include the cost of obtaining its
  // memory.
  std::vector<uint8_t> target(bytes.size());
  double archiveTime = 0, memcpyTime = 0;
  for (auto _ : state) {
    const double a = Seconds(pass);
    // Measured right after the archive pass, so that changes in machine speed over the run affect
    // both sides of the ratio.
    const double m = Seconds([&] {
      std::memcpy(target.data(), bytes.data(), bytes.size());
      // The copied bytes are not read afterwards; this barrier makes the compiler treat them as
      // used.
      benchmark::ClobberMemory();
    });
    // Reports the archive's time alone as the iteration time. It takes effect because the
    // benchmarks are registered with UseManualTime.
    state.SetIterationTime(a);
    archiveTime += a;
    memcpyTime += m;
  }
  benchmark::DoNotOptimize(target.data());
  // A ratio of sums over all iterations: 0.060 s against 0.004 s gives 15. The guard avoids a
  // division by zero when the clock is too coarse to see the copies.
  state.counters["x_memcpy"] = memcpyTime > 0 ? archiveTime / memcpyTime : 0;
  // The mean per iteration in milliseconds: 0.004 s over 2 iterations gives 2.
  state.counters["memcpy_ms"] = benchmark::Counter(memcpyTime * 1e3 / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// For strings, 200,000 transfers over 100,000 values are reported as 2.
void ReportCost(benchmark::State& state, uint64_t transfers, uint64_t allocations, size_t values) {
  state.counters["medium_calls/value"] = static_cast<double>(transfers) / static_cast<double>(values);
  state.counters["allocs/value"] = static_cast<double>(allocations) / static_cast<double>(values);
}

const std::vector<uint8_t>& DoubleBytes() {
  // The raw memory of the doubles, 8,000,000 bytes. It serves as memcpy source, as input for the
  // reading benchmarks and as the expected output of the memory archive.
  static const std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(Doubles().data()),
                                          reinterpret_cast<const uint8_t*>(Doubles().data() + kDoubles));
  return bytes;
}

// One untimed pass through a counting medium: calls and allocations per value.
template <class Pass>
void CountStreamPass(benchmark::State& state, IStream* stream, ArchiveMode mode, size_t values, Pass pass) {
  CountingStream counting(stream);
  // Declared after counting and so destroyed before it, which leaves the archive a valid stream
  // during its whole life.
  CStreamArchive archive(&counting, mode);
  // Read after the archive has been constructed, so its setup is left out of the difference. The
  // counter is global, so what the stream underneath allocates through operator new during the
  // pass is included.
  const uint64_t before = g_allocations.load();
  pass(archive);
  ReportCost(state, counting.transfers, g_allocations.load() - before, values);
}

template <class Pass>
void CountMemPass(benchmark::State& state, std::vector<uint8_t>& buffer, ArchiveMode mode, size_t values, Pass pass) {
  // The size is narrowed to 32 bits, which holds the largest buffer used here, 8,000,000 bytes.
  CountingMemArchive archive(buffer.data(), static_cast<uint32_t>(buffer.size()), mode);
  const uint64_t before = g_allocations.load();
  pass(archive);
  ReportCost(state, archive.transfers, g_allocations.load() - before, values);
}

void BM_StreamArchiveWriteDoubles(benchmark::State& state) {
  // The stream and the archive live inside the lambda, so creating, growing and releasing them is
  // part of the measured time.
  RunAgainstMemcpy(state, DoubleBytes(), [] {
    ComPtr<IStream> stream = NewMemoryStream();  // grows from empty in every pass
    CStreamArchive archive(stream.get(), ArchiveMode::Store);
    WriteDoubles(archive);
  });
  // The counting pass gets an empty stream of its own, as the timed ones are gone when their
  // passes end.
  ComPtr<IStream> stream = NewMemoryStream();
  CountStreamPass(state, stream.get(), ArchiveMode::Store, kDoubles, WriteDoubles);
}

void BM_StreamArchiveReadDoubles(benchmark::State& state) {
  ComPtr<IStream> stream = NewMemoryStream();
  // The input is put in directly from the byte image, so the reading benchmark does not depend on
  // the archive's writing side.
  stream->Write(DoubleBytes().data(), static_cast<ULONG>(DoubleBytes().size()), nullptr);
  std::vector<double> out(kDoubles);
  RunAgainstMemcpy(state, DoubleBytes(), [&] {
    Rewind(stream.get());
    CStreamArchive archive(stream.get(), ArchiveMode::Load);
    ReadDoubles(archive, out);
  });
  // Compares bit patterns after the last timed pass; the check stays outside the timing and turns
  // a wrong read into a reported error instead of a fast result.
  if (std::memcmp(out.data(), Doubles().data(), DoubleBytes().size()) != 0) state.SkipWithError("read differs");
  // The last timed pass left the position at the end, and without the rewind the counting pass
  // would find nothing to read.
  Rewind(stream.get());
  CountStreamPass(state, stream.get(), ArchiveMode::Load, kDoubles, [&](CArchiveBase& ar) { ReadDoubles(ar, out); });
}

void BM_MemArchiveWriteDoubles(benchmark::State& state) {
  // Sized exactly to the expected output and reused, so unlike the stream benchmark no growth is
  // measured.
  std::vector<uint8_t> buffer(DoubleBytes().size());
  RunAgainstMemcpy(state, DoubleBytes(), [&] {
    CMemArchive archive(buffer.data(), static_cast<uint32_t>(buffer.size()), ArchiveMode::Store);
    WriteDoubles(archive);
  });
  // Equality with the raw image shows that the archive stores each double as its 8 bytes with
  // nothing in between.
  if (buffer != DoubleBytes()) state.SkipWithError("written bytes differ");
  CountMemPass(state, buffer, ArchiveMode::Store, kDoubles, WriteDoubles);
}

void BM_MemArchiveReadDoubles(benchmark::State& state) {
  // A copy, because the archive and CountMemPass take a buffer that is not const.
  std::vector<uint8_t> buffer = DoubleBytes();
  std::vector<double> out(kDoubles);
  RunAgainstMemcpy(state, DoubleBytes(), [&] {
    CMemArchive archive(buffer.data(), static_cast<uint32_t>(buffer.size()), ArchiveMode::Load);
    ReadDoubles(archive, out);
  });
  if (std::memcmp(out.data(), Doubles().data(), DoubleBytes().size()) != 0) state.SkipWithError("read differs");
  CountMemPass(state, buffer, ArchiveMode::Load, kDoubles, [&](CArchiveBase& ar) { ReadDoubles(ar, out); });
}

void BM_StreamArchiveWriteStrings(benchmark::State& state) {
  // StringBytes() builds Strings() on first use before the timing starts, so the pass measures
  // writing alone.
  RunAgainstMemcpy(state, StringBytes(), [] {
    ComPtr<IStream> stream = NewMemoryStream();
    CStreamArchive archive(stream.get(), ArchiveMode::Store);
    WriteStrings(archive);
  });
  ComPtr<IStream> stream = NewMemoryStream();
  CountStreamPass(state, stream.get(), ArchiveMode::Store, kStrings, WriteStrings);
}

void BM_StreamArchiveReadStrings(benchmark::State& state) {
  ComPtr<IStream> stream = NewMemoryStream();
  // The image already carries the length prefixes, so the archive can load it as if it had written
  // it.
  stream->Write(StringBytes().data(), static_cast<ULONG>(StringBytes().size()), nullptr);
  // Targets that already hold a name, as a document being re-read does.
  std::vector<std::u16string> out(kStrings, std::u16string(14, u' '));
  RunAgainstMemcpy(state, StringBytes(), [&] {
    Rewind(stream.get());
    CStreamArchive archive(stream.get(), ArchiveMode::Load);
    ReadStrings(archive, out);
  });
  if (out != Strings()) state.SkipWithError("read differs");
  Rewind(stream.get());
  CountStreamPass(state, stream.get(), ArchiveMode::Load, kStrings, [&](CArchiveBase& ar) { ReadStrings(ar, out); });
}

void BM_MemArchiveWriteStrings(benchmark::State& state) {
  std::vector<uint8_t> buffer(StringBytes().size());
  RunAgainstMemcpy(state, StringBytes(), [&] {
    CMemArchive archive(buffer.data(), static_cast<uint32_t>(buffer.size()), ArchiveMode::Store);
    WriteStrings(archive);
  });
  // This also checks the hand-built layout of StringBytes(): a different length prefix or an added
  // terminator would make the buffers differ.
  if (buffer != StringBytes()) state.SkipWithError("written bytes differ");
  CountMemPass(state, buffer, ArchiveMode::Store, kStrings, WriteStrings);
}

void BM_MemArchiveReadStrings(benchmark::State& state) {
  std::vector<uint8_t> buffer = StringBytes();
  // Filled with 14 units each, the length of the names to be read, so the targets already have
  // enough storage when timing starts.
  std::vector<std::u16string> out(kStrings, std::u16string(14, u' '));
  RunAgainstMemcpy(state, StringBytes(), [&] {
    CMemArchive archive(buffer.data(), static_cast<uint32_t>(buffer.size()), ArchiveMode::Load);
    ReadStrings(archive, out);
  });
  // Checked before the counting pass, which reads into the same targets again.
  if (out != Strings()) state.SkipWithError("read differs");
  CountMemPass(state, buffer, ArchiveMode::Load, kStrings, [&](CArchiveBase& ar) { ReadStrings(ar, out); });
}

}  // namespace

// UseManualTime makes the library use the time given to SetIterationTime; otherwise its own timing
// would include the memcpy in each iteration.
BENCHMARK(BM_StreamArchiveWriteDoubles)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamArchiveReadDoubles)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemArchiveWriteDoubles)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemArchiveReadDoubles)->UseManualTime()->Unit(benchmark::kMillisecond);
// The string image is 3,200,000 bytes against 8,000,000 for the doubles, so compare the two groups
// by x_memcpy or bytes per second, not by milliseconds.
BENCHMARK(BM_StreamArchiveWriteStrings)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamArchiveReadStrings)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemArchiveWriteStrings)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemArchiveReadStrings)->UseManualTime()->Unit(benchmark::kMillisecond);
