/*
 * Parses SVG-style path data into a TPath and flattens Bézier curves into points. TPathParser
 * walks the text once: Run reads a command letter or repeats the last one, Accepts checks where it
 * may stand, and Segment reads its numbers through ParseSvgPoint and ParseSvgNumber and appends
 * points tagged by their role. The parser's current, previous and figureStart points carry state
 * between segments for relative coordinates, smooth-curve reflection and closing. Flatten bisects
 * a curve's parameter range recursively, emitting segment end points through the curve's callback.
 */
#include "RoViz/VectorGraphics/oxPathData.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace {

// Every unit up to the space, control characters included, separates; a comma is accepted only
// after a number.
bool IsSeparator(char16_t c) { return c <= 32; }

bool IsNumberChar(char16_t c) {
  // Signs and exponent letters join one greedy run, so "10-5" is a single run that then fails to
  // convert.
  return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.' || c == u'E' || c == u'e';
}

void SkipSeparators(std::u16string_view text, size_t& position) {
  while (position < text.size() && IsSeparator(text[position])) ++position;
}

// The run as the runtime's float conversion sees it: the whole run must convert.
bool ConvertNumber(std::u16string_view run, double& value) {
  std::string bytes(run.begin(), run.end());  // the run holds ASCII only
  const char* first = bytes.data();
  const char* last = first + bytes.size();
  // from_chars refuses a leading '+', so one is stripped; a second sign or a lone "+" is still
  // refused.
  if (first != last && *first == '+') ++first;
  if (first == last || *first == '+') return false;
  auto [end, error] = std::from_chars(first, last, value);
  // The whole run must be consumed: "1e" converts "1" but leaves "e", so it fails; "1e999" fails
  // as out of range.
  return error == std::errc() && end == last && std::isfinite(value);
}

enum class TSegment { None, Move, Line, Quadratic, Cubic, Close };

struct TPathParser {
  TPathParser(std::u16string_view t, TPath& p) : text(t), path(p) {}

  std::u16string_view text;
  TPath& path;
  size_t position = 0;
  TFloatPoint current, previous, figureStart;
  TSegment last = TSegment::None;

  void Emit(float x, float y, int32_t command) { path.Add({x, y, command}); }

  // Relative points are offset from base, the current point at the segment's start, not from
  // earlier points of the same segment.
  bool ReadPoint(bool relative, TFloatPoint base, TFloatPoint& point) {
    if (!ParseSvgPoint(text, position, point)) return false;
    if (relative) point = {point.x + base.x, point.y + base.y};
    return true;
  }

  // Whether the command may stand here: a move first and after a close; a smooth curve only
  // after a line or a curve.
  bool Accepts(char16_t kind) const {
    // Relative letters are checked as their uppercase kind, so "m" may open a path too.
    if (last == TSegment::None || last == TSegment::Close) return kind == u'M';
    if (kind == u'S' || kind == u'T')
      return last == TSegment::Line || last == TSegment::Quadratic || last == TSegment::Cubic;
    return true;
  }

  // Reads one segment of the command; false on an error at position.
  bool Segment(char16_t command) {
    const bool relative = command >= u'a';
    const char16_t kind = relative ? char16_t(command - 32) : command;
    const TFloatPoint base = current;
    TFloatPoint p1, p2, p3;
    switch (kind) {
      case u'M':
        if (!ReadPoint(relative, base, p1)) return false;
        Emit(p1.x, p1.y, kPathMove);
        previous = current = figureStart = p1;
        last = TSegment::Move;
        return true;
      case u'L':
      case u'H':
      case u'V': {
        if (kind == u'L') {
          if (!ReadPoint(relative, base, p1)) return false;
        } else {
          double value;
          if (!ParseSvgNumber(text, position, value)) return false;
          float v = static_cast<float>(value);
          p1 = base;
          if (kind == u'H')
            p1.x = relative ? base.x + v : v;
          else
            p1.y = relative ? base.y + v : v;
        }
        Emit(p1.x, p1.y, kPathLine);
        // After a line, previous is its start, so a following T or S reflects it through the end:
        // from (0,0) to (10,0) the reflected control is (20,0).
        previous = base;
        current = p1;
        last = TSegment::Line;
        return true;
      }
      case u'Q':
      case u'T':
        if (kind == u'T') {
          // The reflection uses whatever previous the last segment left, a cubic's second control
          // included.
          p1 = {2 * current.x - previous.x, 2 * current.y - previous.y};
        } else if (!ReadPoint(relative, base, p1)) {
          return false;
        }
        if (!ReadPoint(relative, base, p2)) return false;
        // A quadratic is stored as its control tagged quadratic, then its end tagged line.
        Emit(p1.x, p1.y, kPathQuadratic);
        Emit(p2.x, p2.y, kPathLine);
        previous = p1;
        current = p2;
        last = TSegment::Quadratic;
        return true;
      case u'C':
      case u'S':
        if (kind == u'S') {
          p1 = {2 * current.x - previous.x, 2 * current.y - previous.y};
        } else if (!ReadPoint(relative, base, p1)) {
          return false;
        }
        if (!ReadPoint(relative, base, p2) || !ReadPoint(relative, base, p3)) return false;
        // A cubic is stored as control, control, end, tagged cubic, quadratic and line.
        Emit(p1.x, p1.y, kPathCubic);
        Emit(p2.x, p2.y, kPathQuadratic);
        Emit(p3.x, p3.y, kPathLine);
        previous = p2;
        current = p3;
        last = TSegment::Cubic;
        return true;
      case u'Z':
        // A close emits no point; it returns current to the figure's start, from which a following
        // relative move is taken.
        previous = current = figureStart;
        last = TSegment::Close;
        return true;
      default:
        return false;
    }
  }

  int32_t Run() {
    char16_t command = 0;
    for (;;) {
      SkipSeparators(text, position);
      if (position >= text.size()) return 0;
      const char16_t c = text[position];
      const size_t commandPosition = position;
      // A number with no letter repeats the last command, so "M 0 0 1 1" emits two moves; a '+'
      // cannot start such a repeat.
      if (std::u16string_view(u"MmLlHhVvQqCcTtSsZz").find(c) != std::u16string_view::npos) {
        command = c;
        ++position;
      } else if (!(c == u'-' || c == u'.' || (c >= u'0' && c <= u'9')) || command == 0) {
        // Answers are 1-based error positions, 0 meaning success: in "M 0 0 X" the X is at index
        // 6, so 7 is answered.
        return static_cast<int32_t>(position + 1);
      }
      const char16_t kind = command >= u'a' ? char16_t(command - 32) : command;
      // A close reads nothing, so it never repeats: a number after it stops here (and is
      // refused anyway, since only a move may follow a close).
      if (!Accepts(kind) || (kind == u'Z' && position == commandPosition))
        return static_cast<int32_t>(commandPosition + 1);
      // The number readers have already skipped separators, so the position points at the
      // offending number, not the space before it.
      if (!Segment(command)) return static_cast<int32_t>(position + 1);
    }
  }
};

}  // namespace

bool ParseSvgNumber(std::u16string_view text, size_t& position, double& value) {
  SkipSeparators(text, position);
  size_t end = position;
  while (end < text.size() && IsNumberChar(text[end])) ++end;
  if (end == position || !ConvertNumber(text.substr(position, end - position), value)) return false;
  position = end;
  SkipSeparators(text, position);
  // One comma may follow a number; separators after it are skipped by the next call.
  if (position < text.size() && text[position] == u',') ++position;
  return true;
}

bool ParseSvgPoint(std::u16string_view text, size_t& position, TFloatPoint& point) {
  double x, y;
  if (!ParseSvgNumber(text, position, x) || !ParseSvgNumber(text, position, y)) return false;
  point = {static_cast<float>(x), static_cast<float>(y)};
  return true;
}

int32_t ParseSvgPathData(std::u16string_view text, TPath& path) {
  TPathParser parser(text, path);
  return parser.Run();
}

void ParseSvgPath(std::u16string_view text, TPath& path) {
  path.Clear();
  // Any error empties the path, so callers get the whole path or nothing.
  if (ParseSvgPathData(text, path) != 0) path.Clear();
}

float QuadBezierValue(float t, float a, float b, float c) {
  // Expanded (1-t)²a + 2t(1-t)b + t²c: at t = 0.5 with a = 0, b = 4, c = 0 it gives 2.
  return t * t * (a - 2 * b + c) - 2 * t * (a - b) + a;
}

float CubicBezierValue(float t, float a, float b, float c, float d) {
  // Nested form of u³a + 3tu²b + 3t²uc + t³d with u = 1 - t.
  float u = 1 - t;
  return (((u * a + 3 * t * b) * u + 3 * t * t * c) * u) + t * t * t * d;
}

long double CubicBezierValueEx(long double t, long double a, long double b, long double c, long double d) {
  long double u = 1 - t;
  return (((u * a + 3 * t * b) * u + 3 * t * t * c) * u) + t * t * t * d;
}

// Each component is tested alone, a box rather than a length: dx = dy = 1.9 passes although the
// chord is about 2.7.
bool ChordShorterThanTwoPixels(float dx, float dy) { return std::fabs(dx) < 2.0f && std::fabs(dy) < 2.0f; }

namespace {

template <class PointAt>
void Flatten(TBezierCurve& curve, const TFloatPoint& start, const TFloatPoint& end, int32_t depth, double tStart,
             double tEnd, const PointAt& pointAt) {
  // Splitting stops at depth 1, on an empty interval, once kBezierMaxPoints points were emitted,
  // or on a flat chord; halves already pending still emit their end points, so the curve always
  // reaches end.
  if (depth - 1 > 0 && tEnd > tStart && curve.Emitted < kBezierMaxPoints &&
      !curve.IsFlat(end.x - start.x, end.y - start.y)) {
    const double mid = (tEnd + tStart) * 0.5;
    const TFloatPoint middle = pointAt(mid);
    Flatten(curve, start, middle, depth - 1, tStart, mid, pointAt);
    Flatten(curve, middle, end, depth - 1, mid, tEnd, pointAt);
    return;
  }
  // Only the end point is emitted, the caller supplying the start; depth d gives at most 2^(d-1)
  // points per call.
  curve.Emit(curve.EmitData, end);
  ++curve.Emitted;
}

}  // namespace

void FlattenQuadBezier(TBezierCurve& curve, const TFloatPoint& start, const TFloatPoint& end, int32_t depth,
                       double tStart, double tEnd) {
  // Depth is capped at kBezierMaxDepth; the quadratic is evaluated in float.
  Flatten(curve, start, end, std::min(depth, kBezierMaxDepth), tStart, tEnd, [&curve](double t) {
    float ft = static_cast<float>(t);
    return TFloatPoint{QuadBezierValue(ft, curve.P0.x, curve.P1.x, curve.P2.x),
                       QuadBezierValue(ft, curve.P0.y, curve.P1.y, curve.P2.y)};
  });
}

void FlattenCubicBezier(TBezierCurve& curve, const TFloatPoint& start, const TFloatPoint& end, int32_t depth,
                        double tStart, double tEnd) {
  // The cubic is evaluated in long double and narrowed to float per point.
  Flatten(curve, start, end, std::min(depth, kBezierMaxDepth), tStart, tEnd, [&curve](double t) {
    return TFloatPoint{
        static_cast<float>(CubicBezierValueEx(t, curve.P0.x, curve.P1.x, curve.P2.x, curve.P3.x)),
        static_cast<float>(CubicBezierValueEx(t, curve.P0.y, curve.P1.y, curve.P2.y, curve.P3.y))};
  });
}
