// Running the seix tool and the ffmpeg command-line tools from tests, and
// reading their results back.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace seixtest {

struct Result {
  int status = -1;  // exit status; 128 + n for a signal n
  std::string out;
  std::string err;
};

// Runs `command` through /bin/sh, capturing both outputs.
Result Shell(const std::string& command);
// Runs the built seix with `arguments` (already quoted for the shell).
Result Seix(const std::string& arguments);
// Single-quoted for the shell.
std::string Q(const std::string& text);

// Makes media with ffmpeg; fails the test (ADD_FAILURE) when ffmpeg does.
void Ffmpeg(const std::string& arguments);

// One [STREAM] block of ffprobe, key to value.
using Stream = std::map<std::string, std::string>;
// Streams of `file` with frames counted (nb_read_frames).
std::vector<Stream> Probe(const std::string& file);
// The first stream of that codec_type, or an empty map.
Stream StreamOf(const std::vector<Stream>& streams, const std::string& type);
double Number(const Stream& s, const std::string& key);
// Seconds of one kind ("v" or "a") of `file`, as the sum of its packets' durations.
double PacketSeconds(const std::string& file, const char* kind);

// The Y value at (x, y) of each picture of a 4:2:0 YUV4MPEG2 file; -1 = the centre.
std::vector<int> LumaOfY4m(const std::string& file, int x = -1, int y = -1);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool Exists(const std::string& path);
// A fresh folder under the system temporary folder.
std::string MakeTempFolder();
// Names in `folder`, without "." and "..".
std::vector<std::string> ListFolder(const std::string& folder);

}  // namespace seixtest
