// A media file as a framework source: demuxed by libavformat, decoded by
// libavcodec, local files only unless the host's options allow more.
//
// Times: video frame times and positions are ms and audio timestamps 100 ns,
// both counted from the file's start time. Audio leaves interleaved in the
// framework's sample-format codes; video in the framework's pixel formats
// (pictures in a format without a code are converted to the nearest direct
// one).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin/AVBased.h"
#include "platform/host/HostOptions.h"

namespace vorel {

class DecoderRelay;
class MediaSource;
class PlayPlan;

// Where a released source goes in place of being destroyed on the thread
// that released it.
class SourceHome {
 public:
  virtual void Return(std::unique_ptr<MediaSource> source) = 0;

 protected:
  ~SourceHome() = default;
};

class MediaSource final : public AVBased::IAVSource {
 public:
  // Opens `source` (a path with an optional "vstreamid"/"astreamid" query);
  // a non-empty `importer` forces that input format. Null with the reason in
  // the thread's error object on failure.
  static MediaSource* Open(const HostOptions& options, const char* source, const char* importer);

  int32_t VideoStream() const;  // file stream index, -1 = none
  int32_t AudioStream() const;
  // The description of the file, owned by the source.
  AVBased::MovieInfo* Description();

  // For a source opened ahead of its owner's call: seeks to `ms` now (the
  // first pictures are decoded by then), and the owner's first Seek to the
  // same place then costs nothing. Any other first use behaves as after a fresh open:
  // another first Seek seeks, a first Read reads from the file's start.
  // False when the seek failed.
  bool SeekAhead(uint32_t ms);

  // Release hands the source to `home` while that lives.
  void SetHome(std::weak_ptr<SourceHome> home) { home_ = std::move(home); }
  const std::string& SourceString() const { return source_; }
  const std::string& ImporterString() const { return importer_; }
  // Nothing sought or read since the open: the source stands as freshly opened.
  bool Untouched() const { return !touched_; }
  // True when the source opened a local file that is still as it was
  // just before the open.
  bool FileUnchanged() const;
  // An untouched source kept idle gives up its decoders; its first seek or
  // read makes them again.
  void DropDecoders();
  // Ties the source to entry `entry` of a play plan (see PlayPlan.h): when
  // its owner starts it where the entry starts, it readies the next entry's
  // source as it reaches the entry's end.
  void SetPlace(std::weak_ptr<PlayPlan> plan, int32_t entry);
  // For the source before it in a plan, which hands it its picture decoder
  // (see DecoderRelay.h); the source counts as used from now.
  DecoderRelay& RelayForNextItem();

  int32_t Reserved0(int32_t) override { return 0; }
  bool Seek(uint32_t ms) override;
  bool Reserved2() override { return true; }
  bool Reserved3() override { return false; }
  int32_t GetDuration() override;
  int32_t GetPosition() override;
  bool Read(AVBased::IRawAudioFrame** audio, AVBased::IRawVideoFrame** video, uint32_t* flags,
            int32_t hint) override;
  bool IsEnd() override;
  void Release() override;
  void GetStreams(int32_t* has_video, int32_t* has_audio) override;

  class Impl;
  MediaSource(std::unique_ptr<Impl> impl, const HostOptions& options, std::string source, std::string importer);
  ~MediaSource();

 private:
  // Back to the state of a fresh open, for a first Read after SeekAhead;
  // false (the reason in the thread's error object) when the open failed.
  bool Reopen();
  // The decoders to decode with made, before the first seek or read; false
  // (the reason in the thread's error object) when they did not open.
  bool MakeReady();
  // What the owner's first Seek (`seek_ms`) or Read (-1) finds when the
  // source before it in a plan readied it; true when that seek is done.
  bool FirstUse(int64_t seek_ms, bool* seek_result);

  std::unique_ptr<Impl> impl_;
  HostOptions options_;
  std::string source_;
  std::string importer_;
  // The description lives here, so it stays put when Reopen replaces impl_.
  AVBased::MovieInfo info_{};
  std::vector<AVBased::StreamInfo> streams_;
  std::weak_ptr<SourceHome> home_;
  bool touched_ = false;
  bool used_ = false;   // sought or read by its owner
  bool ahead_ = false;  // SeekAhead's seek waits for the owner's first use
  uint32_t ahead_ms_ = 0;
};

}  // namespace vorel
