// Scaled drawing with area averaging.
//
// Every target pixel is the average of the source area it covers, each source
// pixel weighted by the part of it that lies inside: a faithful reduction
// (every source pixel counts) and, for enlargements, a box filter. The weights
// are separable, so they are computed once per target column and row.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/imaging/canvas.h"

namespace vantrel::imaging {
namespace {

struct Span {
  int first = 0;  // first source index
  int count = 0;
  size_t weights = 0;  // offset into the weight list
  double total = 0;    // sum of the weights (the covered source area)
};

// For each of n target cells, the source pixels of [from, to) (from < to)
// that the cell covers, with the covered fraction of each, clipped to
// [0, limit).
// Only the cells [cellFrom, cellTo) get spans, numbered from cellFrom.
void BuildSpans(double from, double to, int64_t n, int limit, bool mirror, int64_t cellFrom, int64_t cellTo,
                std::vector<Span>* spans, std::vector<double>* weights) {
  spans->assign(static_cast<size_t>(cellTo - cellFrom), Span{});
  weights->clear();
  double step = (to - from) / static_cast<double>(n);
  for (int64_t i = cellFrom; i < cellTo; ++i) {
    int64_t cell = mirror ? n - 1 - i : i;
    double a = from + step * static_cast<double>(cell), b = a + step;
    a = std::max(a, 0.0);
    b = std::min(b, static_cast<double>(limit));
    Span& span = (*spans)[static_cast<size_t>(i - cellFrom)];
    span.weights = weights->size();
    if (b <= a) continue;
    int first = static_cast<int>(std::floor(a));
    int last = std::min(static_cast<int>(std::ceil(b)), limit);  // exclusive
    span.first = first;
    for (int s = first; s < last; ++s) {
      double w = std::min<double>(b, s + 1) - std::max<double>(a, s);
      if (w <= 0) w = 0;
      weights->push_back(w);
      span.total += w;
    }
    span.count = last - first;
  }
}

// Source rows are taken kRowsAtOnce at a time: their column sums are
// independent, so they run side by side. Each row's sums and their adding
// up, row after row, keep the order of one row at a time, so the result is
// the same to the last bit.
constexpr int kRowsAtOnce = 4;

// Adds the weighted column sums of up to kRowsAtOnce source rows to the
// sums of one target row (blue, green, red, and the opaque weight when
// masked). A row of weight 0 adds exactly nothing: it pads the last group.
template <bool kMasked>
void AddRowGroup(const uint32_t* const lines[kRowsAtOnce], const uint8_t* const masks[kRowsAtOnce],
                 const double weights[kRowsAtOnce], const std::vector<Span>& columns,
                 const std::vector<double>& colWeights, int columnFrom, int columnTo, double* sums) {
  for (int i = columnFrom; i < columnTo; ++i) {
    const Span& column = columns[i - columnFrom];
    const double* w = &colWeights[column.weights];
    double b[kRowsAtOnce] = {}, g[kRowsAtOnce] = {}, rd[kRowsAtOnce] = {}, opaque[kRowsAtOnce] = {};
    for (int k = 0; k < column.count; ++k) {
      const int s = column.first + k;
      for (int q = 0; q < kRowsAtOnce; ++q) {
        if (kMasked && !masks[q][s]) continue;
        const uint32_t p = lines[q][s];
        b[q] += w[k] * (p & 0xFF);
        g[q] += w[k] * ((p >> 8) & 0xFF);
        rd[q] += w[k] * ((p >> 16) & 0xFF);
        if (kMasked) opaque[q] += w[k];
      }
    }
    double* sum = &sums[static_cast<size_t>(i - columnFrom) * 4];
    for (int q = 0; q < kRowsAtOnce; ++q) {
      sum[0] += weights[q] * b[q];
      sum[1] += weights[q] * g[q];
      sum[2] += weights[q] * rd[q];
      if (kMasked) sum[3] += weights[q] * opaque[q];
    }
  }
}

template <bool kMasked>
void DrawRows(const DrawSource& source, const std::vector<Span>& columns, const std::vector<double>& colWeights,
              const std::vector<Span>& rows, const std::vector<double>& rowWeights, int columnFrom, int columnTo,
              int rowFrom, int rowTo, CanvasBitmap& target, int dx, int dy) {
  int width = columnTo - columnFrom;
  std::vector<double> sums(static_cast<size_t>(width) * 4);
  for (int j = rowFrom; j < rowTo; ++j) {
    const Span& row = rows[j - rowFrom];
    if (row.count == 0 || row.total <= 0) continue;
    std::fill(sums.begin(), sums.end(), 0.0);
    const uint32_t* lines[kRowsAtOnce] = {};
    const uint8_t* masks[kRowsAtOnce] = {};
    double weights[kRowsAtOnce] = {};
    int taken = 0;
    for (int r = 0; r < row.count; ++r) {
      const double wy = rowWeights[row.weights + r];
      if (wy <= 0) continue;
      lines[taken] = source.pixels + static_cast<ptrdiff_t>(row.first + r) * source.stride;
      masks[taken] = kMasked ? source.opacity + static_cast<ptrdiff_t>(row.first + r) * source.opacityStride : nullptr;
      weights[taken] = wy;
      if (++taken < kRowsAtOnce) continue;
      AddRowGroup<kMasked>(lines, masks, weights, columns, colWeights, columnFrom, columnTo, sums.data());
      taken = 0;
    }
    if (taken > 0) {
      for (int q = taken; q < kRowsAtOnce; ++q) {
        lines[q] = lines[0];
        masks[q] = masks[0];
        weights[q] = 0;
      }
      AddRowGroup<kMasked>(lines, masks, weights, columns, colWeights, columnFrom, columnTo, sums.data());
    }
    uint32_t* out = target.Row(dy + j);
    for (int i = columnFrom; i < columnTo; ++i) {
      const double* sum = &sums[static_cast<size_t>(i - columnFrom) * 4];
      double area = row.total * columns[i - columnFrom].total;
      if (area <= 0) continue;
      double cover = kMasked ? sum[3] : area;
      if (kMasked && cover * 2 < area) continue;  // mostly transparent: leave the target pixel
      auto channel = [cover](double value) {
        long v = std::lround(value / cover);
        return static_cast<uint32_t>(std::clamp(v, 0L, 255L));
      };
      out[dx + i] = channel(sum[0]) | (channel(sum[1]) << 8) | (channel(sum[2]) << 16);
    }
  }
}

}  // namespace

void DrawScaled(const DrawSource& source, double sx0, double sy0, double sx1, double sy1, CanvasBitmap& target,
                int dx, int dy, int dw, int dh) {
  if (!source.pixels || source.width <= 0 || source.height <= 0 || dw == 0 || dh == 0) return;
  if (!std::isfinite(sx0) || !std::isfinite(sx1) || !std::isfinite(sy0) || !std::isfinite(sy1)) return;
  bool mirrorX = false, mirrorY = false;
  int64_t x = dx, y = dy, w = dw, h = dh;
  if (w < 0) {
    x += w;
    w = -w;
    mirrorX = !mirrorX;
  }
  if (h < 0) {
    y += h;
    h = -h;
    mirrorY = !mirrorY;
  }
  if (sx1 < sx0) {
    std::swap(sx0, sx1);
    mirrorX = !mirrorX;
  }
  if (sy1 < sy0) {
    std::swap(sy0, sy1);
    mirrorY = !mirrorY;
  }
  if (sx1 == sx0 || sy1 == sy0) return;
  // The visible part of the target rectangle, in its own cell numbers.
  int64_t columnFrom = std::max<int64_t>(0, -x), columnTo = std::min<int64_t>(w, target.width - x);
  int64_t rowFrom = std::max<int64_t>(0, -y), rowTo = std::min<int64_t>(h, target.height - y);
  if (columnFrom >= columnTo || rowFrom >= rowTo) return;

  // One to one at whole-pixel offsets: a copy.
  if (!mirrorX && !mirrorY && sx1 - sx0 == w && sy1 - sy0 == h && sx0 == std::floor(sx0) &&
      sy0 == std::floor(sy0)) {
    int64_t ox = static_cast<int64_t>(sx0), oy = static_cast<int64_t>(sy0);
    int64_t c0 = std::max(columnFrom, -ox), c1 = std::min(columnTo, source.width - ox);
    int64_t r0 = std::max(rowFrom, -oy), r1 = std::min(rowTo, source.height - oy);
    for (int64_t j = r0; j < r1; ++j) {
      const uint32_t* in = source.pixels + static_cast<ptrdiff_t>(oy + j) * source.stride + ox;
      uint32_t* out = target.Row(static_cast<int>(y + j)) + x;
      if (source.opacity) {
        const uint8_t* mask = source.opacity + static_cast<ptrdiff_t>(oy + j) * source.opacityStride + ox;
        for (int64_t i = c0; i < c1; ++i)
          if (mask[i]) out[i] = in[i] & 0x00FFFFFF;
      } else {
        for (int64_t i = c0; i < c1; ++i) out[i] = in[i] & 0x00FFFFFF;
      }
    }
    return;
  }

  std::vector<Span> columns, rows;
  std::vector<double> colWeights, rowWeights;
  BuildSpans(sx0, sx1, w, source.width, mirrorX, columnFrom, columnTo, &columns, &colWeights);
  BuildSpans(sy0, sy1, h, source.height, mirrorY, rowFrom, rowTo, &rows, &rowWeights);
  if (source.opacity)
    DrawRows<true>(source, columns, colWeights, rows, rowWeights, static_cast<int>(columnFrom),
                   static_cast<int>(columnTo), static_cast<int>(rowFrom), static_cast<int>(rowTo), target,
                   static_cast<int>(x), static_cast<int>(y));
  else
    DrawRows<false>(source, columns, colWeights, rows, rowWeights, static_cast<int>(columnFrom),
                    static_cast<int>(columnTo), static_cast<int>(rowFrom), static_cast<int>(rowTo), target,
                    static_cast<int>(x), static_cast<int>(y));
}

}  // namespace vantrel::imaging
