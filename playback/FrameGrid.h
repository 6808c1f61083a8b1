// The video chain's last step: fits each picture to the output's frame grid
// and writes its time and duration, the only place a delivered picture's
// timing is set.
//
// With a frame rate, pictures are placed by their own times: a picture
// stands until the next one's time, so it is held back until that one is
// read (or its item ends) and goes on one step late. An output period shows
// the picture current at its middle: the picture before a gap is repeated
// over it, and a picture is dropped only when the next one's time has come
// too. Where the next picture starts within a millisecond of the held one's
// stated end (constant spacing, times rounded to the millisecond) the stated
// end is kept and a picture is dropped only when it would stand more than
// three quarters of a period late, so that a source just behind the grid
// does not alternate between dropped and repeated pictures.
//
//   grid       |  k  | k+1 | k+2 | k+3 |       period = 1000 / fps ms
//   held             [==========)[next          placed time .. next's time
//   delivered  at k, repeat 2 (k, k+1)          counter -> k + 2
//
// No picture plays into another item: an item's last picture stands to its
// item's end, and the next item's first picture takes the period its item
// starts in, before its own time when the item starts in a gap of its media.
//
// Every picture is handed back for processing in reading order, dropped
// ones too (effects may keep state from picture to picture); the processed
// picture then gets its timing from Time. Without a frame rate (fps 0) a
// picture is handed back at once and keeps the time and duration its
// placement gave it.
#pragma once

#include <cstdint>

#include "playback/ItemReader.h"
#include "plugin/AVBased.h"
#include "plugin/HostPtr.h"
#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {

class FrameGrid {
 public:
  // Reads the frame rate of `timeline` (not owned) at every call: the item
  // callback may change it. The output period is fixed here.
  explicit FrameGrid(const CSimpleEditTimeLine& timeline);

  // Takes the picture `placed` just read; returns the one whose turn has
  // come, to be processed now: the one held before it, or `placed` itself
  // without a frame rate or when it cannot be held (its clone failed: it
  // is then timed as stated and the one held before it is dropped); null
  // when none. The answer stays valid until the next call.
  const PlacedPicture* Take(const PlacedPicture& placed);
  // The playing item ends at `end_ms` on the timeline (-1: unknown): its
  // held picture, due now and standing to there; null when none is held.
  const PlacedPicture* EndItem(int32_t end_ms);
  // `processed`, made from the picture handed back last, timed for
  // delivery; null when that picture is dropped.
  IRawVideoFrame* Time(IRawVideoFrame* processed);
  // A seek to `ms`: the first period that starts at or after it; a held
  // picture is let go.
  void Restart(uint32_t ms);
  // Lets the held pictures go.
  void Release();

 private:
  // How the picture handed back is delivered.
  struct Placing {
    bool shown = false;
    int32_t time = 0;      // ms on the timeline
    int32_t duration = 0;  // ms
    int32_t count = 0;     // periods; 0 = keep the placement's time and duration
  };

  // Hands back the held picture standing `length_ms` from its time (its
  // stated duration when that is within the slack of it).
  const PlacedPicture* HandBack(int64_t length_ms, bool to_next);
  // Holds a clone of `placed`'s frame; false when it cannot be cloned.
  bool Hold(const PlacedPicture& placed);

  const CSimpleEditTimeLine& timeline_;
  int32_t frame_ms_ = 1;  // one output period; 1 = no fixed frame rate
  int64_t frame_counter_ = 0;  // periods already filled

  HostPtr<IRawVideoFrame> held_frame_;  // a clone: the media's frame lasts only until its next read
  PlacedPicture held_;
  HostPtr<IRawVideoFrame> due_frame_;   // handed back last, until the next call
  PlacedPicture due_;
  Placing placing_;
};

}  // namespace AVBased
