/*
 * Holds the table of elements and attributes a project may use, and the lookups over it.
 * FindKnownElement matches an element by its name and parent together. NearestName is separate
 * from the table: it ranks whatever candidates the caller passes by their EditDistance to a
 * misspelt word, and answers only when the best one is near enough.
 */
#include "tools/seix/KnownNames.h"

#include <algorithm>

namespace seix {

namespace {

using T = ValueType;

std::vector<KnownAttribute> EffectAttributes() {
  return {{"name", T::kString, true}, {"start", T::kInteger, false}, {"duration", T::kInteger, false}};
}

}  // namespace

const std::vector<KnownElement>& KnownElements() {
  // Built on the first call and kept until the program ends, so pointers into it from
  // FindKnownElement stay valid. An element's identity is the pair of name and parent:
  // "video_effects" has one row under "item" and another under "watermark", while the single
  // "effect" row serves both, since parents are matched by name alone.
  static const std::vector<KnownElement> table = {
      {"seix", "", {}},
      {"timeline",
       "seix",
       {{"mode", T::kInteger, false},
        {"width", T::kInteger16, false},
        {"height", T::kInteger16, false},
        {"pix_fmt", T::kInteger, false},
        {"fps", T::kNumber, false},
        {"samplerate", T::kInteger16, false},
        {"channels", T::kInteger16, false},
        {"littlendian", T::kBoolean, false},
        {"sampleformat", T::kInteger, false},
        {"replace_audio_source", T::kString, false},
        {"replace_audio_importer", T::kString, false},
        {"replace_audio_loop", T::kBoolean, false}}},
      {"item",
       "timeline",
       {{"source", T::kString, false},
        {"source_importer", T::kString, false},
        {"replace_audio_source", T::kString, false},
        {"replace_audio_importer", T::kString, false},
        {"replace_audio_loop", T::kBoolean, false},
        {"trim_start", T::kInteger, false},
        {"trim_end", T::kInteger, false},
        {"crop_left", T::kInteger16, false},
        {"crop_top", T::kInteger16, false},
        {"crop_right", T::kInteger16, false},
        {"crop_bottom", T::kInteger16, false},
        {"deinterlace", T::kInteger, false},
        {"sound_scale", T::kNumber, false},
        {"audio_fadein", T::kInteger, false},
        {"audio_fadeout", T::kInteger, false},
        {"org_duration", T::kInteger, false},
        {"org_width", T::kInteger, false},
        {"org_height", T::kInteger, false},
        {"org_framerate", T::kNumber, false},
        {"org_samplerate", T::kInteger, false},
        {"org_channels", T::kInteger, false},
        {"org_aspect", T::kInteger, false}}},
      {"video_effects", "item", {}},
      {"effect", "video_effects", EffectAttributes()},
      {"param", "effect", {{"name", T::kString, true}, {"value", T::kString, true}}},
      {"watermarks", "item", {}},
      {"watermark",
       "watermarks",
       {{"source", T::kString, true},
        {"source_importer", T::kString, false},
        {"text", T::kString, false},
        {"loop", T::kBoolean, false},
        {"start", T::kInteger, false},
        {"duration", T::kInteger, false},
        {"watermark_item_offset", T::kInteger, false},
        {"x", T::kInteger, false},
        {"y", T::kInteger, false},
        {"xAlign", T::kInteger, false},
        {"yAlign", T::kInteger, false},
        {"width", T::kInteger, false},
        {"height", T::kInteger, false},
        {"zIndex", T::kInteger, false}}},
      {"video_effects", "watermark", {}},
  };
  return table;
}

const KnownElement* FindKnownElement(const std::string& name, const std::string& parent) {
  for (const KnownElement& e : KnownElements())
    if (name == e.name && parent == e.parent) return &e;
  return nullptr;
}

size_t EditDistance(const std::string& a, const std::string& b) {
  // Optimal string alignment: a swap of two neighbours counts as one edit,
  // the commonest typo in a name.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  // The first column and row are the distances to an empty string: i deletions, or j insertions.
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of dropping a's character, inserting b's, or pairing the two, which is free
      // when they are equal.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // For "fsp" against "fps", the last two characters are swapped, so d[3][3] becomes d[1][1] +
      // 1 = 1, where substitutions alone would give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

std::string NearestName(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  size_t best_distance = SIZE_MAX;
  for (const std::string& c : candidates) {
    const size_t d = EditDistance(word, c);
    // Strictly less, so among equally near candidates the first one listed wins.
    if (d < best_distance) {
      best_distance = d;
      best = c;
    }
  }
  // Integer division: "widht" has 5 letters, so its limit is 1, and "width", one swap away, is
  // accepted. With no candidates, best_distance stays SIZE_MAX and the answer is "".
  const size_t limit = std::max<size_t>(1, word.size() / 3);
  return best_distance <= limit ? best : "";
}

}  // namespace seix
