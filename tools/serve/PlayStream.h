// Playing a snapshot from a position as a stream the browser plays through
// Media Source Extensions: the module's pictures and sound (Seek, then Read
// to the end) encoded on the fly as H.264 and AAC in fragmented MP4, on a
// thread of the stream's own. Both kinds carry the times the module gave
// them, less the start position, so the browser keeps them in step; the
// page adds the start position back to show timeline time.
//
//   Read ─► fit picture ─► x264 (zerolatency) ─┐
//        └► sound at its timestamp ─► AAC ─────┴► fMP4 fragments (~100 ms) ─► chunks ─► HTTP
//
// The chunks wait in a queue of bounded size: when the browser stops
// reading, the encoder stops with it, so a stream holds bounded memory
// however long it plays.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/serve/Playback.h"

namespace seix::serve {

class PlayStream {
 public:
  static constexpr size_t kQueueBytes = 4 << 20;
  static constexpr int32_t kMaxWidth = 1280;  // pictures wider are scaled down for playing

  // Opens the encoders (ToolError when that fails) and starts playing.
  PlayStream(Playback& playback, std::shared_ptr<const Snapshot> snapshot, uint32_t from_ms);
  PlayStream(const PlayStream&) = delete;
  PlayStream& operator=(const PlayStream&) = delete;
  // Stops the encoder thread and waits for it.
  ~PlayStream();

  // The MSE type, e.g. video/mp4; codecs="avc1.42C01F,mp4a.40.2".
  const std::string& mime() const { return mime_; }
  // The next chunk of the stream; false at its end (or after a failure,
  // whose reason is in error()).
  bool Next(std::string* chunk);
  std::string error() const;

  struct Encoder;

 private:
  void Run();
  bool Push(std::string chunk);  // blocks while the queue is full; false once stopped
  void Finish(const std::string& error);

  std::shared_ptr<const Snapshot> snapshot_;
  Playback::Lease lease_;
  uint32_t from_ms_;
  std::unique_ptr<Encoder> encoder_;
  std::string mime_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> chunks_;
  size_t queued_bytes_ = 0;
  bool done_ = false;
  std::string error_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace seix::serve
