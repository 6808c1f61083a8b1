// A host object per test, and the frames of a whole clip read in order.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/VorelHost.h"
#include "tests/platform/MediaFiles.h"

struct HostRelease {
  void operator()(AVBased::IAVHost* h) const { ReleaseVorelHost(h); }
};
using HostHandle = std::unique_ptr<AVBased::IAVHost, HostRelease>;

struct SourceRelease {
  void operator()(AVBased::IAVSource* s) const { s->Release(); }
};
using SourceHandle = std::unique_ptr<AVBased::IAVSource, SourceRelease>;

struct ComponentRelease {
  void operator()(AVBased::IComponent* c) const { c->Release(); }
};
using ComponentHandle = std::unique_ptr<AVBased::IComponent, ComponentRelease>;

struct Opened {
  SourceHandle source;
  int32_t video = -2;
  int32_t audio = -2;
  AVBased::MovieInfo* info = nullptr;
};

inline Opened OpenMedia(AVBased::IAVHost* host, const std::string& path, const char* importer = nullptr) {
  Opened o;
  int32_t value = 0;
  GetVorelException()->Clear();
  o.source.reset(host->OpenMediaSource(path.c_str(), importer, &value, &o.video, &o.audio, &o.info));
  return o;
}

inline std::string LastMessage() { return GetVorelException()->GetMessage(); }

// Times and frame indexes of every video frame, and the audio samples per
// channel, read from the current position to the end.
struct ClipScan {
  std::vector<int32_t> video_times;
  std::vector<int32_t> video_indexes;
  std::vector<int64_t> audio_timestamps;
  uint64_t audio_samples = 0;
  int32_t audio_format = -1;
  int32_t audio_channels = 0;
  int32_t audio_rate = 0;
};

inline ClipScan ScanToEnd(AVBased::IAVSource* source, int32_t hint = 0) {
  ClipScan scan;
  AVBased::IRawAudioFrame* a = nullptr;
  AVBased::IRawVideoFrame* v = nullptr;
  uint32_t flags = 0;
  for (int guard = 0; guard < 100000 && source->Read(&a, &v, &flags, hint); ++guard) {
    if (v) {
      scan.video_times.push_back(v->GetTime());
      scan.video_indexes.push_back(media::FrameIndex(v));
    }
    if (a) {
      scan.audio_timestamps.push_back(a->GetTimestamp());
      scan.audio_samples += a->GetSampleCount();
      scan.audio_format = a->GetSampleFormat();
      scan.audio_channels = a->GetChannels();
      scan.audio_rate = a->GetSampleRate();
      EXPECT_TRUE(a->IsInterleaved());
    }
  }
  return scan;
}

// A private copy of a test clip, so a test may change or remove it.
inline std::string CopyOf(const std::string& clip, const std::string& name) {
  return media::WriteFile(name, media::ReadFile(media::Path(clip)));
}

// How often this process holds `path` open.
inline int32_t TimesHeld(const std::string& path) {
  char real[4096];
  if (!realpath(path.c_str(), real)) return 0;
  int32_t count = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    char link[4096];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
    if (n > 0 && std::string(link, static_cast<size_t>(n)) == real) ++count;
  }
  return count;
}
inline bool HeldOpen(const std::string& path) { return TimesHeld(path) > 0; }

// Waits (up to ten seconds) until the file is held open `times` times, as
// the host's own threads open and close files.
inline bool WaitHeld(const std::string& path, int32_t times = 1) {
  for (int i = 0; i < 1000; ++i) {
    if (TimesHeld(path) >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
inline bool WaitReleased(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    if (!HeldOpen(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
