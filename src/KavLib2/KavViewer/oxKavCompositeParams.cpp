/*
 * Reads and writes composite descriptors, and turns volume envelopes into per-frame gains. Load
 * splits the text at each marker, parses each escaped ini document and appends its items shifted
 * by the durations of the documents before it; Save writes the parameters back as a single
 * document. Compile turns an envelope's points (ms, thousandths) into byte positions with
 * per-frame slopes; Seek, Advance and Factors then walk those compiled points. Compile must run
 * before Seek, Gain or Gains. TVolumeParamsList multiplies its envelopes together and can add an
 * automatic edge fade; ParseVolumeParams turns sample and fixed-point pairs into points relative
 * to a start time.
 */
#include "KavLib2/KavViewer/oxKavCompositeParams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "RoViz/oxIni.h"
#include "RoViz/oxUTF8.h"

const char16_t kCompositeMarker[] = u"9213AB40-17BB-458F-9C4C-1806F44BEB65";

namespace {

constexpr size_t kMarkerLength = 36;

std::u16string Num(int64_t v) { return Utf8ToWide(std::to_string(v)); }

// For example, owner "3", envelope 0 and point 2 give the section "Vol_3_0_2".
std::u16string VolSection(const std::u16string& owner, int32_t envelope, int32_t point) {
  return u"Vol_" + owner + u"_" + Num(envelope) + u"_" + Num(point);
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Reads FadeCount envelopes of `owner` into the list; stops at the bounds.
void ReadEnvelopes(const TIniFile& ini, const std::u16string& section, const std::u16string& owner,
                   TVolumeParamsList& list, int64_t& points) {
  // A negative or missing FadeCount reads no envelopes.
  int32_t count = std::clamp(ini.ReadInteger(section, u"FadeCount", 0), 0, kMaxEnvelopes);
  for (int32_t e = 0; e < count; ++e) {
    TVolumeParams envelope;
    // The running total of points is shared by every envelope and document read by one Load; once
    // it reaches kMaxAllPoints, later envelopes are still added but stay empty.
    for (int32_t p = 0; p < kMaxPoints && points < kMaxAllPoints; ++p, ++points) {
      std::u16string name = VolSection(owner, e, p);
      // A missing volume key gives -1, which ends this envelope.
      int32_t volume = ini.ReadInteger(name, u"1", -1);
      if (volume < 0) break;
      envelope.Points.push_back({ini.ReadInteger(name, u"0", 0), volume});
    }
    list.Envelopes.push_back(std::move(envelope));
  }
}

void WriteEnvelopes(TIniFile& ini, const std::u16string& section, const std::u16string& owner,
                    const TVolumeParamsList& list) {
  // The count e advances only for written envelopes, so sections stay contiguous and FadeCount
  // matches them; automatic edge fades are skipped because Compile builds them again.
  int32_t e = 0;
  for (const TVolumeParams& envelope : list.Envelopes) {
    if (envelope.Automatic) continue;
    int32_t p = 0;
    for (const TVolumeItem& point : envelope.Points) {
      std::u16string name = VolSection(owner, e, p++);
      ini.WriteInteger(name, u"0", point.Time);
      ini.WriteInteger(name, u"1", point.Volume);
    }
    ++e;
  }
  ini.WriteInteger(section, u"FadeCount", e);
}

}  // namespace

// ---- envelopes -----------------------------------------------------------------------------

void TVolumeParams::Compile(int64_t lengthMs, uint32_t bytesPerSecond) {
  // Works on a copy, so Points stays as given and the envelope can be compiled again for another
  // length.
  std::vector<TVolumeItem> points = Points;
  auto byTime = [](const TVolumeItem& a, const TVolumeItem& b) { return a.Time < b.Time; };
  // A stable sort keeps the input order among equal times, which decides which point the
  // deduplication below keeps.
  std::stable_sort(points.begin(), points.end(), byTime);
  // The envelope holds its last volume up to the end.
  points.push_back({Clamp32(lengthMs), points.empty() ? 1000 : points.back().Volume});
  // The end point, which was pushed last, sorts after any user point at the same time, so it is
  // the one kept at that time.
  std::stable_sort(points.begin(), points.end(), byTime);
  // Only the last point of each time survives, which leaves no two compiled points at one position
  // from equal times.
  std::vector<TVolumeItem> kept;
  for (size_t i = 0; i < points.size(); ++i)
    if (i + 1 == points.size() || points[i].Time != points[i + 1].Time) kept.push_back(points[i]);
  Compiled.clear();
  // The list kept is never empty because the end point is always present. Frames before the first
  // point hold that point's volume.
  double previous = kept.front().Volume / 1000.0;
  int64_t previousPosition = 0;
  for (const TVolumeItem& point : kept) {
    TVolumeItem2 c{};
    // Milliseconds become bytes rounded down to a frame. For example, 10 ms at 176400 bytes per
    // second gives 1764000/4000 = 441 frames, which is 1764 bytes.
    c.Position = static_cast<int64_t>(point.Time) * bytesPerSecond / 4000 * 4;
    c.Volume = point.Volume / 1000.0;
    // A segment of zero length, such as a first point at 0 ms, gets no slope, so nothing is
    // divided by zero.
    if (c.Position == previousPosition) {
      c.Slope = 0;
      c.Flat = true;
    } else {
      // This is the volume change per 4-byte frame. A rise from 0 to 1 over 1764 bytes gives
      // 4/1764, about 0.00227 per frame, across 441 frames.
      c.Slope = (c.Volume - previous) * 4.0 / static_cast<double>(c.Position - previousPosition);
      c.Flat = c.Volume == previous;
    }
    Compiled.push_back(c);
    previous = c.Volume;
    previousPosition = c.Position;
  }
  Compiled.back().Last = true;
  // Leaves the envelope at position 0, ready for Advance.
  Seek(0);
}

// Finds the first point strictly after p and interpolates back from it. With a point at 1764
// bytes, volume 1 and slope 1/441, p = 882 gives 1 - 220.5/441 = 0.5.
void TVolumeParams::Seek(int64_t p) {
  size_t i = 0;
  while (i < Compiled.size() && Compiled[i].Position <= p) ++i;
  Segment = i;
  if (i == Compiled.size())
    SetValue(Compiled.empty() ? 1.0 : Compiled.back().Volume);
  else
    SetValue(Compiled[i].Volume - Compiled[i].Slope * static_cast<double>(Compiled[i].Position - p) / 4.0);
}

void TVolumeParams::Advance(int64_t p) {
  const int64_t next = p + 4;
  bool snapped = false;
  // When the next frame reaches a point, the value snaps to that point's exact volume, which
  // discards the error the running sum has gathered.
  while (Segment < Compiled.size() && Compiled[Segment].Position <= next) {
    Value = Compiled[Segment].Volume;
    ++Segment;
    snapped = true;
  }
  // Between points the value moves by one frame's slope.
  if (!snapped && Segment < Compiled.size()) Value += Compiled[Segment].Slope;
  Unity = Value >= 0.99 && Value <= 1.01;
}

void TVolumeParams::Factors(int64_t p, uint32_t frames, double* __restrict out) {
  const int64_t end = p + 4 * static_cast<int64_t>(frames);
  // Picks the same first point after p that Seek's linear scan finds.
  size_t i = static_cast<size_t>(
      std::upper_bound(Compiled.begin(), Compiled.end(), p,
                       [](int64_t at, const TVolumeItem2& c) { return at < c.Position; }) -
      Compiled.begin());
  uint32_t k = 0;
  while (k < frames) {
    if (i == Compiled.size()) {
      const double v = Compiled.empty() ? 1.0 : Compiled.back().Volume;
      std::fill(out + k, out + frames, v >= 0.99 && v <= 1.01 ? 1.0 : v);
      break;
    }
    // Frames k.. before point i: value = volume - slope * (frames up to the point).
    const TVolumeItem2& next = Compiled[i];
    const int64_t q = p + 4 * static_cast<int64_t>(k);
    // This counts the frames before point i, rounded up. With 6 bytes to go, frames q and q+4 are
    // counted, giving n = 2. Point i always lies after q, so n is at least 1.
    const auto n = static_cast<uint32_t>(std::min<int64_t>(frames - k, (next.Position - q + 3) / 4));
    const double before = static_cast<double>(next.Position - q) / 4.0;
    const double volume = next.Volume, slope = next.Slope;
    double* run = out + k;
    for (uint32_t j = 0; j < n; ++j) {
      const double v = volume - slope * (before - static_cast<double>(static_cast<int32_t>(j)));
      run[j] = v >= 0.99 && v <= 1.01 ? 1.0 : v;
    }
    k += n;
    while (i < Compiled.size() && Compiled[i].Position <= p + 4 * static_cast<int64_t>(k)) ++i;
  }
  // Leaves the envelope seeked just past the block, so a later Advance or Gain carries on from
  // there.
  Seek(end);
}

void TVolumeParamsList::Compile(int64_t lengthMs, uint32_t bytesPerSecond) {
  // Drops the edge fade added before, so compiling again does not stack fades.
  std::erase_if(Envelopes, [](const TVolumeParams& e) { return e.Automatic; });
  for (TVolumeParams& envelope : Envelopes) envelope.Compile(lengthMs, bytesPerSecond);
  if (EdgeFades) {
    TVolumeParams edges;
    edges.Automatic = true;
    int32_t l = Clamp32(lengthMs);
    // The volume ramps up from silence over the first 10 ms and back down over the last 10 ms.
    edges.Points = {{0, 0}, {10, 1000}, {Clamp32(lengthMs - 10), 1000}, {l, 0}};
    edges.Compile(lengthMs, bytesPerSecond);
    Envelopes.push_back(std::move(edges));
  }
}

void TVolumeParamsList::Seek(int64_t p) {
  for (TVolumeParams& envelope : Envelopes) envelope.Seek(p);
}

double TVolumeParamsList::Gain(int64_t p, bool& flat) {
  // The gain is the product of the envelopes that are not at unity; it is flat only when all of
  // them are.
  double g = 1.0;
  flat = true;
  for (const TVolumeParams& envelope : Envelopes) {
    if (envelope.Unity) continue;
    g *= envelope.Value;
    flat = false;
  }
  if (g > 10.0) {
    // Drift of the running sums: start again from the points.
    Seek(p);
    g = 1.0;
    flat = true;
    for (const TVolumeParams& envelope : Envelopes) {
      if (envelope.Unity) continue;
      g *= envelope.Value;
      flat = false;
    }
  }
  // Advances after reading, so the next call finds the values for p + 4.
  for (TVolumeParams& envelope : Envelopes) envelope.Advance(p);
  return g;
}

void TVolumeParamsList::Gains(int64_t p, uint32_t frames, double* __restrict out) {
  // With no envelopes, every gain stays 1.0.
  std::fill(out, out + frames, 1.0);
  // The scratch buffer is reused across calls and grows to the largest block size.
  factors_.resize(frames);
  double* __restrict factors = factors_.data();
  for (TVolumeParams& envelope : Envelopes) {
    envelope.Factors(p, frames, factors);
    for (uint32_t k = 0; k < frames; ++k) out[k] *= factors[k];
  }
}

// The list has ended once any envelope is past its last point; an empty list never ends.
bool TVolumeParamsList::Ended(int64_t p) const {
  return std::any_of(Envelopes.begin(), Envelopes.end(), [p](const TVolumeParams& e) { return e.Ended(p); });
}

// ---- the descriptor ------------------------------------------------------------------------

void TCompositeParams::Clear() {
  Items.clear();
  Duration = 0;
  MainVolume.reset();
}

std::u16string TCompositeParams::Save() const {
  // Any exception while writing gives empty text, which carries no marker and so fails IsComposite
  // and Load.
  try {
    auto ini = MakeRef<TIniFile>();
    ini->WriteInteger(u"Main", u"Duration", Duration);
    for (size_t i = 0; i < Items.size(); ++i) {
      const TCompositeItem2& item = *Items[i];
      // Sections are numbered 0, 1, 2 and so on, matching ReadDocument, which stops at the first
      // missing FileName.
      std::u16string section = Num(static_cast<int64_t>(i));
      ini->WriteString(section, u"FileName", item.FileName);
      ini->WriteInteger(section, u"TimeLine", item.TimeLine);
      ini->WriteInteger(section, u"BeginTime", item.BeginTime);
      ini->WriteInteger(section, u"Duration", item.Duration);
      WriteEnvelopes(*ini, section, section, item.Volume);
    }
    if (MainVolume && !MainVolume->Envelopes.empty())
      WriteEnvelopes(*ini, u"MainVolume", u"MainVolume", *MainVolume);
    std::string escaped;
    ini->SaveToEscaped(escaped);
    // The escaped document follows the marker directly, with no separator between them.
    return kCompositeMarker + Utf8ToWide(escaped);
  } catch (...) {
    return {};
  }
}

void TCompositeParams::ReadDocument(const TIniFile& ini, int32_t shift, int64_t& points) {
  // The item cap counts across every document of one Load, because Items accumulates.
  for (int32_t i = 0; static_cast<int32_t>(Items.size()) < kMaxItems; ++i) {
    std::u16string section = Num(i);
    std::u16string name = ini.ReadString(section, u"FileName", u"");
    if (name.empty()) break;
    auto item = std::make_unique<TCompositeItem2>();
    item->FileName = name;
    // The shift places this document's items after those of the documents before it.
    item->TimeLine = Clamp32(static_cast<int64_t>(ini.ReadInteger(section, u"TimeLine", 0)) + shift);
    // A negative BeginTime or Duration is read as 0.
    item->BeginTime = std::max(0, ini.ReadInteger(section, u"BeginTime", 0));
    item->Duration = std::max(0, ini.ReadInteger(section, u"Duration", 0));
    ReadEnvelopes(ini, section, section, item->Volume, points);
    Items.push_back(std::move(item));
  }
  // A later document's MainVolume section replaces the one read earlier. This list has no edge
  // fades.
  if (ini.FindSection(u"MainVolume")) {
    MainVolume = std::make_unique<TVolumeParamsList>(false);
    ReadEnvelopes(ini, u"MainVolume", u"MainVolume", *MainVolume, points);
  }
}

bool TCompositeParams::Load(const std::u16string& text) {
  Clear();
  // The marker is searched for anywhere in the text, and any text before the first marker is
  // ignored.
  std::u16string_view marker(kCompositeMarker, kMarkerLength);
  size_t at = text.find(marker);
  int64_t shift = 0;
  int64_t points = 0;
  while (at != std::u16string::npos) {
    size_t from = at + kMarkerLength;
    size_t next = text.find(marker, from);
    std::u16string part = text.substr(from, next == std::u16string::npos ? std::u16string::npos : next - from);
    auto ini = MakeRef<TIniFile>();
    // One document that cannot be parsed fails the whole load, and items read before it stay in
    // Items.
    if (!ini->LoadFromEscaped(WideToUtf8(part))) return false;
    int64_t duration = std::max(0, ini->ReadInteger(u"Main", u"Duration", 0));
    // Stops before the summed duration overflows int32, keeping the documents read so far.
    if (shift + duration > std::numeric_limits<int32_t>::max()) break;
    ReadDocument(*ini, static_cast<int32_t>(shift), points);
    shift += duration;
    at = next;
  }
  // Duration is the sum of the [Main] durations; the items' own durations do not count toward it.
  Duration = static_cast<int32_t>(shift);
  return Duration > 0 && !Items.empty();
}

bool ParseVolumeParams(const std::u16string& text, uint32_t rate, int32_t beginMs, TVolumeParams& out) {
  if (rate == 0) return false;
  bool havePrevious = false, haveBefore = false;
  TVolumeItem previous{}, before{};
  size_t at = 0;
  // Only kept points count toward kMaxPoints; points before beginMs do not. Empty text returns
  // true with no points.
  while (at < text.size() && out.Points.size() < static_cast<size_t>(kMaxPoints)) {
    size_t comma = text.find(u',', at);
    std::u16string pair = text.substr(at, comma == std::u16string::npos ? std::u16string::npos : comma - at);
    at = comma == std::u16string::npos ? text.size() : comma + 1;
    size_t colon = pair.find(u':');
    if (colon == std::u16string::npos) return false;
    int64_t pos = 0, vol = 0;
    auto number = [](std::u16string_view s, int64_t& v) {
      size_t i = 0;
      bool negative = !s.empty() && s[0] == u'-';
      if (negative) ++i;
      if (i == s.size()) return false;
      v = 0;
      for (; i < s.size(); ++i) {
        // A digit is refused once v passes 10^12, so v stays far inside int64, and too long a
        // number fails the parse.
        if (s[i] < u'0' || s[i] > u'9' || v > 1000000000000LL) return false;
        v = v * 10 + (s[i] - u'0');
      }
      if (negative) v = -v;
      return true;
    };
    std::u16string_view view(pair);
    if (!number(view.substr(0, colon), pos) || !number(view.substr(colon + 1), vol)) return false;
    // Samples become ms and 16.16 volumes become thousandths: 44100 samples at 44100 Hz give 1000
    // ms, and 32768 gives 500.
    TVolumeItem point{Clamp32(static_cast<int64_t>(std::nearbyint(static_cast<double>(pos) / rate * 1000.0))),
                      Clamp32(static_cast<int64_t>(std::nearbyint(static_cast<double>(vol) / 65536.0 * 1000.0)))};
    // Times keep rising; a point at the largest time stays there.
    if (havePrevious && point.Time <= previous.Time) point.Time = Clamp32(static_cast<int64_t>(previous.Time) + 1);
    previous = point;
    havePrevious = true;
    TVolumeItem relative{Clamp32(static_cast<int64_t>(point.Time) - beginMs), point.Volume};
    // A point before the start is not kept, but the latest one is remembered so the volume at 0
    // can be interpolated.
    if (relative.Time < 0) {
      before = relative;
      haveBefore = true;
      continue;
    }
    // This inserts a point at 0 on the line to the first kept point. For example, before (-100, 0)
    // and relative (100, 1000) give v = 1000 * 100/200 = 500.
    if (haveBefore && out.Points.empty() && relative.Time > 0) {
      double v = before.Volume + (static_cast<double>(relative.Volume) - before.Volume) *
                                     -static_cast<double>(before.Time) /
                                     (static_cast<double>(relative.Time) - before.Time);
      out.Points.push_back({0, Clamp32(static_cast<int64_t>(std::nearbyint(v)))});
    }
    // A point at exactly 0 needs no interpolated point before it.
    haveBefore = false;
    out.Points.push_back(relative);
  }
  return true;
}

bool IsComposite(const std::u16string& text) {
  // Only position 0 is checked, unlike Load, which finds the marker anywhere; text shorter than
  // the marker is rejected.
  return text.size() >= kMarkerLength && text.compare(0, kMarkerLength, kCompositeMarker) == 0;
}
