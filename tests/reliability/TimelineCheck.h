// Compares a rendered timeline of marked clips with the item placement that
// `seix info --json` reports, and measures how far picture and sound stray.
//
// Every picture is matched to the item that shows it (by the clip code) and
// to the place on the timeline where its frame belongs: the item's start plus
// the frame's media time minus the item's start trim, up to the place of the
// next frame its file holds (one frame period on for constant rates). Every
// flash and tone burst of the clips that the items play is expected at its
// place too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/reliability/AvScan.h"
#include "tests/reliability/ClipSet.h"
#include "tests/reliability/Json.h"

namespace reliability {

struct TimelineFigures {
  double duration_ms = 0;         // the timeline's length as info reports it
  double video_end_ms = 0;
  double audio_end_ms = 0;
  double frame_period_ms = 0;     // of the output

  // Where the items are. An item's shift is how far its tones lie from the
  // places that info's item starts give them (the median over the item).
  int32_t items_seen = 0;
  // How far the first slot showing an item lies before info's start of it, or
  // after the place that start gives the picture it shows.
  double max_item_start_error_ms = 0;
  double max_item_shift_ms = 0;        // |shift|
  double drift_shift_ms = 0;           // mean shift of the last tenth of the events minus the first tenth

  // Inside the items, measured from where each item actually lies.
  int64_t pictures = 0;
  int64_t foreign_pictures = 0;   // code of no item near their time
  double max_early_ms = 0;        // a picture's slot ends before its frame begins
  double max_late_ms = 0;         // a picture's slot begins after its frame ended
  int32_t events = 0;             // flashes with tones expected away from item edges
  int32_t missing_flashes = 0;
  int32_t missing_beeps = 0;
  int32_t stray_flashes = 0;      // flash onsets where no flash belongs
  int32_t stray_beeps = 0;
  double max_beep_error_ms = 0;   // |tone onset - its place|
  // A picture flash may stand one frame from its tone and its place, the
  // longer of the output's and the clip's frame periods: the grid fit moves
  // pictures by whole output periods.
  double max_flash_beep_ms = 0;   // |flash onset - tone onset|
  int32_t flashes_apart = 0;      // farther than one frame from their tone
  double max_flash_error_ms = 0;  // |flash onset - its place|
  int32_t flashes_misplaced = 0;  // farther than one frame from their place
  double drift_flash_beep_ms = 0; // mean(flash - tone) of the last tenth minus the first tenth

  // The same for the pictures and flashes of uneven clips alone, judged by
  // the times of the frames the file holds: a slot should show the latest
  // picture whose time has come, so early and late measure how far a
  // picture's slot lies outside the span from its frame to the next one.
  int64_t uneven_pictures = 0;
  double max_uneven_early_ms = 0;
  double max_uneven_late_ms = 0;
  int32_t uneven_events = 0;                // flashes found with their tones
  double uneven_flash_beep_min_ms = 0;      // flash onset - tone onset
  double uneven_flash_beep_max_ms = 0;

  std::vector<std::string> notes; // the first misplacements, described
  struct ItemStart { int32_t index; double start; double first_slot; double shift; };
  std::vector<ItemStart> item_starts;
};

TimelineFigures CheckTimeline(const std::vector<ClipRecipe>& clips, const Json& info, const MediaScan& scan);

// One line of the figures, for logs and reports.
std::string Describe(const TimelineFigures& f);

}  // namespace reliability
