/*
 * Parses the frame-duration list and picks the frame of a cell-sheet animation for a time.
 * ParseImageAnimationKeys fills Intervals through Integers; ImageAnimationFrame sums those
 * intervals into one period, folds the time into it and walks the durations to find the frame;
 * ImageAnimationCellRect maps a cell to fractions of the sheet.
 */
#include "KavLib2/ImageAnimation.h"

#include <algorithm>
#include <cmath>

namespace {
// Decimal integers of a comma-separated text; an item that is no number is skipped.
std::vector<int32_t> Integers(std::u16string_view text) {
  std::vector<int32_t> out;
  size_t i = 0;
  // Running up to and including size() lets the text after the last comma, or a text with no comma
  // at all, count as one item; an empty item is skipped.
  while (i <= text.size()) {
    const size_t comma = std::min(text.find(u',', i), text.size());
    std::u16string_view item = text.substr(i, comma - i);
    while (!item.empty() && item.front() == u' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == u' ') item.remove_suffix(1);
    bool negative = false;
    if (!item.empty() && (item.front() == u'-' || item.front() == u'+')) {
      negative = item.front() == u'-';
      item.remove_prefix(1);
    }
    bool number = !item.empty();
    int64_t v = 0;
    for (char16_t c : item) {
      if (c < u'0' || c > u'9') {
        number = false;
        break;
      }
      // Clamping at each digit keeps v from overflowing on long digit runs, so "99999999999" gives
      // INT32_MAX.
      v = std::min<int64_t>(v * 10 + (c - u'0'), INT32_MAX);
    }
    if (number) out.push_back(static_cast<int32_t>(negative ? -v : v));
    i = comma + 1;
  }
  return out;
}
}  // namespace

void ParseImageAnimationKeys(std::u16string_view text, int32_t count, TImageAnimationParams& params) {
  const std::vector<int32_t> listed = Integers(text);
  params.Intervals.assign(static_cast<size_t>(std::max(count, 0)), 100);
  for (size_t i = 0; i < params.Intervals.size() && !listed.empty(); ++i)
    params.Intervals[i] = listed[std::min(i, listed.size() - 1)];
}

bool SameImageAnimationParams(const TImageAnimationParams& a, const TImageAnimationParams& b) {
  return a.Enabled == b.Enabled && a.Columns == b.Columns && a.Rows == b.Rows && a.Count == b.Count &&
         a.RepCount == b.RepCount && a.Offset == b.Offset && a.Intervals == b.Intervals;
}

TFloatRect ImageAnimationCellRect(const TImageAnimationParams& params, int32_t column, int32_t row) {
  const float w = 1.0f / static_cast<float>(std::max(params.Columns, 1));
  const float h = 1.0f / static_cast<float>(std::max(params.Rows, 1));
  return {w * static_cast<float>(column), h * static_cast<float>(row), w * static_cast<float>(column + 1),
          h * static_cast<float>(row + 1)};
}

int32_t ImageAnimationFrame(const TImageAnimationParams& p, double t) {
  const int32_t columns = std::max(p.Columns, 1), rows = std::max(p.Rows, 1);
  if (!p.Enabled || (columns == 1 && rows == 1) || p.Intervals.empty() || !std::isfinite(t)) return 0;
  // Frames are capped at the grid's cell count, so a Count of 20 on a 3 x 2 sheet shows at most 6
  // frames.
  const int64_t frames = std::min<int64_t>(p.Count, int64_t{columns} * rows);
  if (frames <= 0) return 0;
  // Frames past the duration list last 0 ms: only the listed ones take time.
  const int64_t timed = std::min<int64_t>(frames, static_cast<int64_t>(p.Intervals.size()));
  auto duration = [&](int64_t i) { return std::max(p.Intervals[static_cast<size_t>(i)], 0); };
  double period = 0;
  for (int64_t i = 0; i < timed; ++i) period += duration(i);
  if (period <= 0) return 0;
  double local = t - p.Offset;
  // Times before Offset, and a NaN difference, count as 0 and so show frame 0.
  if (!(local > 0)) local = 0;
  const double repeats = std::floor(local / period);
  // E.g. Intervals 100, 200 with RepCount 2: t 600 gives repeats 2, so the last frame stays from
  // then on.
  if (p.RepCount > 0 && repeats >= p.RepCount) return static_cast<int32_t>(frames - 1);
  local -= repeats * period;
  double end = 0;
  for (int64_t i = 0; i < timed; ++i) {
    end += duration(i);
    // A boundary belongs to the earlier frame: with Intervals 100, 200, local 100 shows frame 0
    // and local 250 shows frame 1.
    if (end >= local) return static_cast<int32_t>(i);
  }
  return static_cast<int32_t>(frames - 1);
}
