// Load of arbitrary bytes on a timeline whose host answers scripted media
// descriptions. Checks beside "nothing crashes":
// - the nesting scan never reports a document shallower than TinyXML builds it;
// - a document that loaded saves, and loading and saving that again gives
//   the same bytes.
#include <unistd.h>
#include <tinyxml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "projectfile/ProjectWriter.h"
#include "projectfile/XmlNesting.h"
#include "tests/testhost/Module.h"
#include "tests/testhost/ScriptedHost.h"
#include "timeline/SimpleEditTimeLine.h"

namespace {

using namespace AVBased;

// The host is built on the first call and never deleted, so all inputs of the process share it and
// whatever state it keeps carries over from one input to the next.
testhost::ScriptedHost& Host() {
  static testhost::ScriptedHost* host = [] {
    auto* made = new testhost::ScriptedHost();
    made->media["a"] = testhost::MediaScript::Regular(2000, 25, 48000);
    made->media["v"] = testhost::MediaScript::Regular(1000, 30, 0);
    made->media["s"] = testhost::MediaScript::Regular(3000, 0, 22050, 1);
    made->media["x"].open_fails = true;
    testhost::MediaScript odd;
    // Stream 7 exists only as the index of the single entry in the list, so using 7 as a position
    // would run past its end; -5 matches no entry at all.
    odd.video_stream = 7;
    odd.audio_stream = -5;
    StreamInfo huge{};
    huge.stream_index = 7;
    huge.width = -1;
    huge.duration_seconds = 1e300;
    odd.streams = {huge};
    made->media["n"] = odd;
    return made;
  }();
  return *host;
}

// The process id in the name keeps fuzzers running side by side from overwriting each other's
// files.
std::string FileName(const char* role) {
  return std::string("/dev/shm/seix-fuzz-load-") + std::to_string(getpid()) + "-" + role;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
}

// The node passed in is not counted itself, and text or comments add nothing: a document holding
// <a><b/></a> gives 2, an empty one 0.
int32_t ElementDepth(const TiXmlNode* node) {
  int32_t deepest = 0;
  for (const TiXmlNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling())
    if (child->ToElement() != nullptr) {
      const int32_t below = 1 + ElementDepth(child);
      if (below > deepest) deepest = below;
    }
  return deepest;
}

// The scan's depth must bound what TinyXML builds (plus the one element
// whose start tag it may give up on).
void CheckNesting(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  size_t length = 0;
  while (length < text.size() && text[length] != '\0') ++length;
  // Cutting at the first NUL before growing again makes the terminator and all the padding zeros;
  // otherwise input bytes behind the NUL would remain there.
  text.resize(length);
  text.resize(length + 1 + kXmlTextPadding, '\0');
  constexpr int32_t kDeepest = 64;
  if (XmlNestingExceeds(text.data(), kDeepest)) return;  // TinyXML might overflow the stack
  // Ends with the smallest limit the scan does not report as exceeded. The return above has
  // already shown that 64 is such a limit, which bounds the loop.
  int32_t scanned = 0;
  while (XmlNestingExceeds(text.data(), scanned)) ++scanned;
  TiXmlDocument document;
  document.Parse(text.data(), nullptr, TIXML_DEFAULT_ENCODING);
  if (ElementDepth(&document) > scanned + 1) {
    std::fprintf(stderr, "nesting scan says %d, TinyXML built %d\n", scanned, ElementDepth(&document));
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckNesting(data, size);
  static const std::string input = FileName("input.seix");
  static const std::string first = FileName("first.seix");
  static const std::string second = FileName("second.seix");
  WriteFile(input, data, size);
  testhost::ScriptedHost& host = Host();
  CSimpleEditTimeLine timeline(&host);
  // Success is read from the error record alone, so an error left by an earlier input would make
  // this load look refused.
  testhost::ClearError();
  timeline.Load(input.c_str());
  // Refusing arbitrary bytes is a normal outcome. Past this point the code is known to be 0, so
  // the check after the second load needs no new clearing.
  if (testhost::LastError().code != 0) return 0;
  const std::string saved = PrintProject(timeline);
  WriteFile(first, reinterpret_cast<const uint8_t*>(saved.data()), saved.size());
  CSimpleEditTimeLine reloaded(&host);
  reloaded.Load(first.c_str());
  if (testhost::LastError().code != 0) {
    std::fprintf(stderr, "a saved project did not load: %s\n", testhost::LastError().message.c_str());
    std::abort();
  }
  // The comparison is with the first saved text, not with the input, which may spell the same
  // project differently.
  if (PrintProject(reloaded) != saved) {
    WriteFile(second, reinterpret_cast<const uint8_t*>(PrintProject(reloaded).data()), PrintProject(reloaded).size());
    std::fprintf(stderr, "save, load, save changed the text (see %s and %s)\n", first.c_str(), second.c_str());
    std::abort();
  }
  // Both timelines still exist here, so loading itself must have closed the sources, not their
  // destructors.
  if (!host.live_sources.empty()) {
    std::fprintf(stderr, "the probe left a source open\n");
    std::abort();
  }
  return 0;
}
