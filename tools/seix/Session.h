// The tool as a host: the framework's host object, the importer module
// loaded with dlopen, and the error reporting that turns the thread's
// error object into a message for the user.
#pragma once

#include <stdexcept>
#include <string>

#include "plugin/AVBased.h"
#include "plugin/HostPtr.h"
#include "timeline/SimpleEditTimeLine.h"

namespace seix {

// A failure to report and exit on; the text says what failed and why.
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& what, int exit_code = 1) : std::runtime_error(what), exit_code_(exit_code) {}
  int exit_code() const { return exit_code_; }

 private:
  int exit_code_;
};

// The message of the calling thread's error object, or "no reason given"
// when it is clear; with verbose messages on, followed by " (code N,
// unit:line)". Codes and places mean something to developers only.
std::string ThreadErrorText();
// The message of the calling thread's error object alone, or "no reason
// given" when it is clear.
std::string ThreadErrorMessage();
void SetVerboseMessages(bool on);
bool VerboseMessages();
int32_t ThreadErrorCode();
void ClearThreadError();
// Raises ToolError("<what>: <ThreadErrorText>").
[[noreturn]] void FailWithThreadError(const std::string& what);
// Saves through the module to `path`; a failure raises ToolError naming
// `shown` (the user's name for it, when `path` is a temporary beside it)
// with the module's message and the system's reason, as in "cannot save
// out.seix: Can't save to file (No space left on device)".
void SaveProject(AVBased::ISimpleEditTimeLine& timeline, const std::string& path, const std::string& shown);

// Where the module is: --module, $SEIX_MODULE, next to the executable, the
// installed libdir beside it, the build tree, the configured libdir.
std::string FindModule(const std::string& explicit_path);

struct HostDeleter {
  void operator()(AVBased::IAVHost* host) const noexcept;
};
using HostHandle = std::unique_ptr<AVBased::IAVHost, HostDeleter>;

class Session {
 public:
  // Creates the host and loads the module; ToolError when either fails.
  Session(const std::string& module_path, const std::string& host_options);

  AVBased::IAVHost* host() const { return host_.get(); }
  const std::string& module_path() const { return module_path_; }

  // A new importer from the module's CreateImporter.
  AVBased::HostPtr<AVBased::IAVImporter> NewImporter() const;
  // A new importer with `project` opened; a failed load raises ToolError.
  AVBased::HostPtr<AVBased::IAVImporter> OpenProject(const std::string& project) const;
  // Has the host open the media the load of `written` (the project as
  // written, ReadAsWritten) probes, ahead of the module, a few at once on
  // the host's threads, so the load waits for none of them one after
  // another, and keep each for the opens of the same strings that follow
  // (check, load, play), so each is probed once. Call before OpenProject. (Opening the items' media ahead of
  // playing them is left out: a decoder made while another one decodes
  // was measured to decode its whole item slower than the open saves.)
  void OpenAheadForLoading(const AVBased::CSimpleEditTimeLine& written) const;
  // Tells the host the order in which a play of `written` from the start
  // will open the items' media, and the stretch of each it plays, so that
  // each item's media is made ready, and handed the picture decoder of the
  // item before, as that item ends. Call after OpenProject (the load's own
  // opens must not take the plan's places), before playing from the start.
  // Both take their source strings from projectfile/MediaOpening.h, as the
  // module does.
  void PlanPlay(const AVBased::CSimpleEditTimeLine& written) const;
  // The same for a play that begins with a Seek to `from_ms`: from the
  // item under that position, at the media time the seek reaches. The
  // items' places come from `project` loaded with its media probed, as the
  // module places them.
  void PlanPlayFrom(const std::string& project, uint32_t from_ms) const;
  // The planned play's picture decoders take `threads` threads for a
  // picture of `pixels` pixels, in proportion for others.
  void PlanDecoderThreads(int32_t threads, int64_t pixels) const;

 private:
  HostHandle host_;
  std::string module_path_;
  CreateImporterFn create_ = nullptr;
};

// The editing interface of an importer; ToolError when it is not offered.
AVBased::ISimpleEditTimeLine* TimelineOf(AVBased::IAVImporter& importer);

}  // namespace seix
