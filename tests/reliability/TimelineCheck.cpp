/*
 * Measures how far a scanned render strays from the item placement that info reports. The
 * constructor joins info's usable items with their clip recipes. Run then makes four passes in a
 * fixed order: the tones give each item a shift, the pictures are matched to items using those
 * shifts, flashes and tones are paired, and the first picture of each item is judged. The passes
 * share the item list, where earlier ones leave results for later ones, and a single set of
 * figures that is returned at the end. All times are in milliseconds.
 */
#include "tests/reliability/TimelineCheck.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

namespace reliability {

namespace {

// Events closer than this to an item's edge are not judged: the tone detector
// needs quiet before an onset, and an edge may cut a flash.
constexpr double kEdgeMarginMs = 150;
// Onsets farther than this from where they belong count as missing.
constexpr double kSearchWindowMs = 250;
// Caps the descriptions only. The counters and maxima go on past it, so a render that is wrong
// throughout still gives full figures with a short report.
constexpr size_t kMaxNotes = 8;

// One item of info that can be judged. The constructor fills index, start, length, trim_start and
// clip, Shifts sets shift, and Pictures sets the first_ fields. A negative first_slot means that
// no picture of the item has been found yet.
struct PlacedItem {
  int32_t index = 0;
  double start = 0;
  double length = 0;
  double trim_start = 0;
  const ClipRecipe* clip = nullptr;
  double shift = 0;
  double first_slot = -1;
  // Reckoned without the item's shift, so an offset that builds up over the timeline still shows
  // in the item start error.
  double first_due = 0;  // where info's start puts the picture shown in first_slot
  int64_t first_frame = -1;
};

// Needs ascending input. Only the first element at or after t and the one before it can be
// nearest; for 100 and 200 with t = 160 it compares 40 with 60 and returns 200. An empty list
// gives 1e300, which fails every search window and so counts as missing.
double Nearest(const std::vector<double>& sorted, double t) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), t);
  double best = 1e300;
  if (it != sorted.end()) best = *it;
  if (it != sorted.begin() && std::fabs(*(it - 1) - t) < std::fabs(best - t)) best = *(it - 1);
  return best;
}

// Averages the second values over the half-open range from..to, and gives 0 for an empty range
// rather than dividing by zero.
double MeanOf(const std::vector<std::pair<double, double>>& series, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += series[i].second;
  return to > from ? sum / static_cast<double>(to - from) : 0;
}

// Mean of the last tenth minus mean of the first tenth of a time-ordered series.
double Drift(std::vector<std::pair<double, double>> series) {
  // Takes the series by value because it sorts it, and the pairs order by their first member, the
  // time. With 25 events a tenth is 2, so the last two are set against the first two; below ten
  // events it is one against one.
  if (series.size() < 2) return 0;
  std::sort(series.begin(), series.end());
  const size_t tenth = std::max<size_t>(1, series.size() / 10);
  return MeanOf(series, series.size() - tenth, series.size()) - MeanOf(series, 0, tenth);
}

// Serves one check: it is built, run once and dropped. It keeps a reference to the scan and
// pointers into the clips, so both must outlive it.
class Checker {
 public:
  Checker(const std::vector<ClipRecipe>& clips, const Json& info, const MediaScan& scan)
      : scan_(scan), flashes_(FlashOnsets(scan)) {
    // Looked up by the source text that info reports, so a recipe's file must be spelled exactly
    // as the project has it. An item whose source matches no recipe is left out, and its pictures
    // can then count as foreign.
    for (const ClipRecipe& c : clips) by_file_[c.file] = &c;
    const Json& items = info["items"];
    for (size_t i = 0; i < items.size(); ++i) {
      const Json& it = items[i];
      if (!it["usable"].Bool()) continue;
      auto found = by_file_.find(it["source"].Text());
      if (found == by_file_.end()) continue;
      PlacedItem p;
      // Info's own index is kept because skipped items make the position in items_ differ from it,
      // and the notes must name the item as info does.
      p.index = static_cast<int32_t>(it["index"].Int());
      p.start = it["start"].Number();
      p.length = it["length"].Number();
      p.trim_start = it["trim_start"].Number();
      p.clip = found->second;
      items_.push_back(p);
    }
    f_.duration_ms = info["duration_ms"].Number();
    f_.video_end_ms = scan.video_end_ms;
    f_.audio_end_ms = scan.audio_end_ms;
    f_.frame_period_ms = scan.frame_period_ms;
  }

  TimelineFigures Run() {
    // Shifts must come first, as the next two passes place items by shift. ItemStarts needs the
    // first_ fields that Pictures leaves.
    Shifts();
    Pictures();
    Events();
    ItemStarts();
    return f_;
  }

 private:
  void Note(const std::string& text) {
    if (f_.notes.size() < kMaxNotes) f_.notes.push_back(text);
  }

  // Places (timeline ms, by info) of the flashes that `item` plays, from a
  // little before its start trim so a tone cut by the trim is known too.
  std::vector<double> Places(const PlacedItem& item) const {
    // An item at 4000 with a start trim of 1000 plays a flash at media time 2500 at 4000 + 2500 -
    // 1000 = 5500.
    std::vector<double> places;
    for (double media : FlashTimes(*item.clip, item.trim_start - 25, item.trim_start + item.length))
      places.push_back(item.start + media - item.trim_start);
    return places;
  }

  bool AwayFromEdges(const PlacedItem& item, double place) const {
    // Both margins apply, so an item shorter than twice the margin has no judged events and takes
    // over the shift of the item before it.
    return place - item.start >= kEdgeMarginMs && item.start + item.length - place >= kEdgeMarginMs;
  }

  // Each item's shift from its tones, searched around the shift of the item
  // before, since shifts can only build up gradually.
  void Shifts() {
    // Carried from item to item. An item without a usable tone keeps the last value, so the next
    // one is still searched for near the right place.
    double shift = 0;
    for (PlacedItem& item : items_) {
      std::vector<double> offsets;
      for (double place : Places(item)) {
        if (!AwayFromEdges(item, place)) continue;
        const double beep = Nearest(scan_.beep_onsets_ms, place + shift);
        // The window is centred on the shifted place, but the offset is stored against info's
        // place, so the total shift is measured and not just its growth since the last item.
        if (std::fabs(beep - place - shift) <= kSearchWindowMs) offsets.push_back(beep - place);
      }
      if (!offsets.empty()) {
        // The median keeps one wrongly matched tone from moving the whole item. With an even count
        // it is the upper of the two middle values.
        std::sort(offsets.begin(), offsets.end());
        shift = offsets[offsets.size() / 2];
      }
      item.shift = shift;
      f_.max_item_shift_ms = std::max(f_.max_item_shift_ms, std::fabs(shift));
    }
  }

  // Index of the last item starting at or before t (0 when none).
  size_t ItemAt(double t) const {
    // Steps forward by ever smaller strides, which needs shifted starts in ascending order. With
    // five items the strides are 5, 2 and 1: the first overshoots, the second can reach 2 and then
    // 4, the last settles any odd remainder.
    size_t lo = 0;
    for (size_t step = items_.size(); step > 0; step /= 2)
      while (lo + step < items_.size() && items_[lo + step].start + items_[lo + step].shift <= t) lo += step;
    return lo;
  }

  void Pictures() {
    const double period = scan_.frame_period_ms;
    for (const ScannedPicture& pic : scan_.pictures) {
      ++f_.pictures;
      // The scanned code packs both numbers: the clip id is the quotient and the frame number the
      // remainder.
      const int32_t clip_id = pic.code / kFramesPerClipCode;
      const int64_t frame = pic.code % kFramesPerClipCode;
      const double t = pic.time_ms;
      PlacedItem* best = nullptr;
      double best_early = 0, best_late = 0;
      if (!items_.empty()) {
        const size_t at = ItemAt(t);
        // The neighbours are tried too, because a picture near a cut may lie up to some periods on
        // the other side of it.
        for (size_t k = at > 0 ? at - 1 : 0; k <= std::min(at + 1, items_.size() - 1); ++k) {
          PlacedItem& item = items_[k];
          if (item.clip->id != clip_id) continue;
          // A picture belongs from its frame's time until the next frame
          // the file holds: one frame period for constant rates.
          const double d = item.clip->FrameEndMs(frame) - item.clip->FrameTimeMs(frame);
          // The shifted start is used, so early and late measure the picture against the item's
          // sound and not against info.
          const double start = item.start + item.shift;
          const double belongs = start + item.clip->FrameTimeMs(frame) - item.trim_start;
          // Leaves out frames that the item's trims cut away, with one output period of tolerance
          // at each end. This tells neighbouring items of the same clip apart.
          if (belongs + d < start - period || belongs > start + item.length + period) continue;
          // The slot covers t to t + period and the frame covers belongs to belongs + d; any
          // overlap counts as no error. With both at 40 and the frame due at 1000, a slot at 920
          // is 40 early and one at 1080 is 40 late.
          const double early = std::max(0.0, belongs - (t + period));
          const double late = std::max(0.0, t - (belongs + d));
          // The item with the smallest error wins, and on a tie the earlier one stays.
          if (best == nullptr || early + late < best_early + best_late) {
            best = &item;
            best_early = early;
            best_late = late;
          }
        }
      }
      // Counted and then skipped, so a foreign picture does not touch the early and late maxima.
      if (best == nullptr) {
        ++f_.foreign_pictures;
        std::ostringstream s;
        s << "picture at " << t << " ms shows clip " << clip_id << " frame " << frame << ", no item near it plays that";
        Note(s.str());
        continue;
      }
      // Taken from the first match in scan order, so the pictures must come sorted by time.
      if (best->first_slot < 0) {
        best->first_slot = t;
        best->first_due = best->start + best->clip->FrameTimeMs(frame) - best->trim_start;
        best->first_frame = frame;
      }
      // Before its own place the item's first picture stands in for the one
      // its trim start cut; how early that begins is the item start's measure.
      if (frame == best->first_frame && t < best->first_due) best_early = 0;
      // Noted only when it is beyond a period and also worse than what came before, which keeps
      // one long run of late pictures from using up the notes. The maxima must therefore be raised
      // after this test.
      if (best_early + best_late > period && (best_early > f_.max_early_ms || best_late > f_.max_late_ms)) {
        std::ostringstream s;
        s << "picture at " << t << " ms of item " << best->index << " (clip " << clip_id << " frame " << frame << ") is "
          << (best_early > 0 ? best_early : best_late) << " ms " << (best_early > 0 ? "early" : "late");
        Note(s.str());
      }
      f_.max_early_ms = std::max(f_.max_early_ms, best_early);
      f_.max_late_ms = std::max(f_.max_late_ms, best_late);
      if (best->clip->uneven) {
        ++f_.uneven_pictures;
        f_.max_uneven_early_ms = std::max(f_.max_uneven_early_ms, best_early);
        f_.max_uneven_late_ms = std::max(f_.max_uneven_late_ms, best_late);
      }
    }
  }

  // Looks from each expected place to the nearest flash and tone, then back from each detected
  // onset to the nearest expected place. The first direction finds missing events, the second
  // stray ones.
  void Events() {
    const std::vector<double>& beeps = scan_.beep_onsets_ms;
    std::vector<double> anywhere;  // where every flash the items play lies, edges included
    std::vector<std::pair<double, double>> flash_minus_beep, shifts;
    for (PlacedItem& item : items_) {
      // Frame times are whole milliseconds, hence the one of slack.
      const double one_frame = std::max(scan_.frame_period_ms, item.clip->FramePeriodMs()) + 1;
      for (double info_place : Places(item)) {
        const double place = info_place + item.shift;
        // Recorded before the edge test, so a flash or tone near a cut is not judged but does not
        // count as stray either.
        anywhere.push_back(place);
        if (!AwayFromEdges(item, info_place)) continue;
        ++f_.events;
        shifts.emplace_back(info_place, item.shift);
        // With no onset at all Nearest returns a huge value, which the window tests below turn
        // into a missing event.
        const double flash = Nearest(flashes_, place);
        const double beep = Nearest(beeps, place);
        const bool have_flash = std::fabs(flash - place) <= kSearchWindowMs;
        const bool have_beep = std::fabs(beep - place) <= kSearchWindowMs;
        if (!have_flash) ++f_.missing_flashes;
        if (!have_beep) ++f_.missing_beeps;
        if (!have_flash || !have_beep) {
          std::ostringstream s;
          s << "item " << item.index << ": flash at " << place << " ms: " << (have_flash ? "" : "no picture flash ")
            << (have_beep ? "" : "no tone");
          Note(s.str());
        }
        if (have_flash) {
          f_.max_flash_error_ms = std::max(f_.max_flash_error_ms, std::fabs(flash - place));
          if (std::fabs(flash - place) > one_frame) ++f_.flashes_misplaced;
        }
        if (have_beep) f_.max_beep_error_ms = std::max(f_.max_beep_error_ms, std::fabs(beep - place));
        if (have_flash && have_beep) {
          // Compares the two onsets directly, so an error in the item's shift cancels out here,
          // unlike in the two place errors.
          f_.max_flash_beep_ms = std::max(f_.max_flash_beep_ms, std::fabs(flash - beep));
          flash_minus_beep.emplace_back(place, flash - beep);
          if (item.clip->uneven) {
            // The first event sets both bounds. Starting from their default of 0 would report a
            // range that includes 0 even if every difference were, say, 20 to 35.
            const bool first = f_.uneven_events++ == 0;
            f_.uneven_flash_beep_min_ms = first ? flash - beep : std::min(f_.uneven_flash_beep_min_ms, flash - beep);
            f_.uneven_flash_beep_max_ms = first ? flash - beep : std::max(f_.uneven_flash_beep_max_ms, flash - beep);
          }
          if (std::fabs(flash - beep) > one_frame) {
            ++f_.flashes_apart;
            std::ostringstream s;
            s << "item " << item.index << ": flash at " << flash << " ms, its tone at " << beep << " ms";
            Note(s.str());
          }
        }
      }
    }
    // Nearest needs order, and places gathered item by item can overlap at the cuts because they
    // start a little before the trim.
    std::sort(anywhere.begin(), anywhere.end());
    for (double t : flashes_)
      if (std::fabs(Nearest(anywhere, t) - t) > kSearchWindowMs) ++f_.stray_flashes;
    for (double t : beeps)
      if (std::fabs(Nearest(anywhere, t) - t) > kSearchWindowMs) ++f_.stray_beeps;
    f_.drift_flash_beep_ms = Drift(flash_minus_beep);
    f_.drift_shift_ms = Drift(shifts);
  }

  void ItemStarts() {
    const double period = scan_.frame_period_ms;
    for (const PlacedItem& item : items_) {
      // An item that no picture matched has no start to measure. It shows only in items_seen being
      // lower than the number of items.
      if (item.first_slot < 0) continue;
      ++f_.items_seen;
      f_.item_starts.push_back({item.index, item.start, item.first_slot, item.shift});
      // An item's first picture is the media's first at or after its trim
      // start, so it may belong a little after the item's start; from the
      // start up to there it may stand in for the picture the trim cut.
      const double error = item.first_slot < item.start ? item.start - item.first_slot
                                                        : std::max(0.0, item.first_slot - item.first_due);
      // With the start at 2000 and the picture due at 2012, a first slot at 1960 is 40 off, one at
      // 2000 is 0 off and one at 2040 is 28 off.
      if (error > period) {
        std::ostringstream s;
        s << "item " << item.index << " shows its first picture at " << item.first_slot << " ms; info's start "
          << item.start << " puts it at " << item.first_due;
        Note(s.str());
      }
      f_.max_item_start_error_ms = std::max(f_.max_item_start_error_ms, error);
    }
  }

  const MediaScan& scan_;
  const std::vector<double> flashes_;
  std::map<std::string, const ClipRecipe*> by_file_;
  std::vector<PlacedItem> items_;
  TimelineFigures f_;
};

}  // namespace

TimelineFigures CheckTimeline(const std::vector<ClipRecipe>& clips, const Json& info, const MediaScan& scan) {
  // The checker lives only for this expression; the figures come back by value and keep no tie to
  // the clips or the scan.
  return Checker(clips, info, scan).Run();
}

std::string Describe(const TimelineFigures& f) {
  std::ostringstream s;
  s << "timeline " << f.duration_ms << " ms, picture to " << f.video_end_ms << " ms, sound to " << f.audio_end_ms
    << " ms (period " << f.frame_period_ms << " ms); " << f.items_seen << " items: first slots within "
    << f.max_item_start_error_ms << " ms of info's starts, tones shifted up to " << f.max_item_shift_ms
    << " ms, shift drift " << f.drift_shift_ms << " ms; " << f.pictures << " pictures, " << f.foreign_pictures
    << " foreign, at most " << f.max_early_ms << " ms early and " << f.max_late_ms << " ms late; " << f.events
    << " flashes: " << f.missing_flashes << " without picture, " << f.missing_beeps << " without tone, "
    << f.stray_flashes << " stray flashes, " << f.stray_beeps << " stray tones; tone to place " << f.max_beep_error_ms
    << " ms, flash to tone " << f.max_flash_beep_ms << " ms (" << f.flashes_apart << " beyond a frame), flash to place "
    << f.max_flash_error_ms << " ms (" << f.flashes_misplaced << " beyond a frame), drift flash-tone "
    << f.drift_flash_beep_ms << " ms; uneven: " << f.uneven_pictures << " pictures, at most " << f.max_uneven_early_ms
    << " ms early and " << f.max_uneven_late_ms << " ms late, " << f.uneven_events << " flashes at "
    << f.uneven_flash_beep_min_ms << " .. " << f.uneven_flash_beep_max_ms << " ms from their tones";
  // Each note goes on its own line, so the text is a single line only when nothing was noted.
  for (const std::string& n : f.notes) s << "\n  " << n;
  return s.str();
}

}  // namespace reliability
