/*
 * Runs command lines for the tests and turns what they leave behind into values to compare. Seix,
 * Ffmpeg, Probe and PacketSeconds each build a command and hand it to Shell, which returns exit
 * status, output and error text; Q quotes the paths put into them. Probe's maps are then read with
 * StreamOf and Number. Trouble shows up as a plain value such as an empty string, an empty list or
 * -1, so callers have to check for it; Ffmpeg instead records a test failure.
 */
#include "tests/tools/ToolHarness.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace seixtest {

std::string Q(const std::string& text) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds \' and opens
  // it again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string MakeTempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/seixtool.XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable buffer with its own
  // terminating null.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return "";
  return buf.data();
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    // readdir promises no order, so sort the names before comparing them with a fixed list.
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

Result Shell(const std::string& command) {
  static int counter = 0;
  // The process id and the counter keep the error files of parallel test programs and successive
  // calls apart.
  const std::string err_file = "/tmp/seixtool-err-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  Result r;
  // popen hands back only standard output, so standard error goes through a file.
  std::FILE* p = popen((command + " 2>" + Q(err_file)).c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  // A normal exit with 3 gives 3; death by signal 11 gives 139. If popen fails, status keeps its
  // initial -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read only after pclose has waited for the command, when its error text is complete.
  r.err = ReadFile(err_file);
  unlink(err_file.c_str());
  return r;
}

Result Seix(const std::string& arguments) { return Shell(Q(SEIX_TOOL_PATH) + " " + arguments); }

void Ffmpeg(const std::string& arguments) {
  const Result r = Shell("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments);
  // ADD_FAILURE does not end the test, so the caller carries on without the media.
  if (r.status != 0) ADD_FAILURE() << "ffmpeg " << arguments << " failed: " << r.err;
}

std::vector<Stream> Probe(const std::string& file) {
  const Result r = Shell("ffprobe -v error -count_frames -show_streams -of default=noprint_wrappers=0 " + Q(file));
  std::vector<Stream> streams;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "[STREAM]") streams.emplace_back();
    else if (!streams.empty() && line != "[/STREAM]") {
      // Cut at the first '=' only, so a value may contain more of them.
      const size_t eq = line.find('=');
      if (eq != std::string::npos) streams.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return streams;
}

Stream StreamOf(const std::vector<Stream>& streams, const std::string& type) {
  for (const Stream& s : streams)
    if (s.count("codec_type") && s.at("codec_type") == type) return s;
  return {};
}

// "30000/1001" gives about 29.97. A missing key or a zero denominator gives -1, and so does "N/A":
// it has a slash, and "A" reads as 0.
double Number(const Stream& s, const std::string& key) {
  auto it = s.find(key);
  if (it == s.end()) return -1;
  const std::string& v = it->second;
  const size_t slash = v.find('/');
  if (slash != std::string::npos) {
    const double den = std::atof(v.c_str() + slash + 1);
    return den == 0 ? -1 : std::atof(v.substr(0, slash).c_str()) / den;
  }
  return std::atof(v.c_str());
}

double PacketSeconds(const std::string& file, const char* kind) {
  const Result r = Shell(std::string("ffprobe -v error -select_streams ") + kind +
                         " -show_entries packet=duration_time -of csv=p=0 " + Q(file));
  double total = 0;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) total += std::atof(line.c_str());
  return total;
}

std::vector<int> LumaOfY4m(const std::string& file, int x, int y) {
  const std::string data = ReadFile(file);
  std::vector<int> luma;
  const size_t header_end = data.find('\n');
  if (data.compare(0, 10, "YUV4MPEG2 ") != 0 || header_end == std::string::npos) return luma;
  const std::string header = data.substr(0, header_end);
  int w = 0, h = 0;
  std::istringstream fields(header);
  std::string f;
  while (fields >> f) {
    if (f[0] == 'W') w = std::atoi(f.c_str() + 1);
    if (f[0] == 'H') h = std::atoi(f.c_str() + 1);
  }
  // One full-size Y plane plus two quarter-size colour planes: 320x240 takes 76800 + 2 * 19200 =
  // 115200 bytes.
  const size_t frame_bytes = static_cast<size_t>(w) * h * 3 / 2;  // 4:2:0
  size_t at = header_end + 1;
  while (at < data.size()) {
    // The FRAME line may carry parameters, so its end is searched for rather than assumed.
    const size_t nl = data.find('\n', at);
    if (nl == std::string::npos || data.compare(at, 5, "FRAME") != 0) break;
    const size_t picture = nl + 1;
    // A picture cut off by the end of the file is left out of the result.
    if (picture + frame_bytes > data.size()) break;
    const int px = x < 0 ? w / 2 : x;
    const int py = y < 0 ? h / 2 : y;
    // The Y plane comes first, row by row. Without the unsigned cast a value such as 235 could
    // turn negative.
    luma.push_back(static_cast<unsigned char>(data[picture + static_cast<size_t>(py) * w + px]));
    at = picture + frame_bytes;
  }
  return luma;
}

}  // namespace seixtest
