/*
 * Connects the tool to the importer module: it finds the shared library, loads it, creates the
 * host and hands out importers with a project opened in them. Failures travel through the calling
 * thread's error object, which is cleared before a call that is judged by it, since a stale error
 * would pass for a new one. A render uses a session in a fixed order, all on one host: media
 * opened ahead, then the project opened, then the play planned.
 */
#include "tools/seix/Session.h"

#include <cerrno>
#include <cstring>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "platform/host/VorelHost.h"
#include "plugin/ErrorCodes.h"
#include "projectfile/MediaOpening.h"
#include "tools/seix/ProjectModel.h"

namespace seix {

namespace {

bool IsFile(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

std::string ExecutableFolder() {
  std::vector<char> buf(4096);
  // readlink adds no terminating zero, so the string is built from the returned length.
  // "/opt/seix/bin/seix" gives "/opt/seix/bin"; when the link cannot be read, the current folder
  // stands in.
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return ".";
  std::string exe(buf.data(), static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "." : exe.substr(0, slash);
}

constexpr const char kModuleFile[] = "libSimpleEditImporter.so";

// Tells errors of the module's own units from those that others left in the same error object. The
// match is on the whole unit name, so a new unit in the module must be added to this list before
// its errors count as a failed load.
bool RaisedByModule() {
  AVBased::IVorelException* e = GetVorelException();
  if (e->GetCode() == 0) return false;
  int32_t line = 0;
  const std::string unit = e->GetSource(&line);
  for (const char* own : {AVBased::kUnitImporter, AVBased::kUnitSysutils, AVBased::kUnitResKeeper, AVBased::kUnitAudioFrame})
    if (unit == own) return true;
  return false;
}

bool g_verbose = false;

}  // namespace

void SetVerboseMessages(bool on) { g_verbose = on; }
bool VerboseMessages() { return g_verbose; }

std::string ThreadErrorText() {
  AVBased::IVorelException* e = GetVorelException();
  if (e->GetCode() == 0) return "no reason given";
  int32_t line = 0;
  const std::string file = e->GetSource(&line);
  std::string text = e->GetMessage();
  if (!g_verbose) return text;
  text += " (code " + std::to_string(e->GetCode());
  // An error that names no unit shows its code alone, as in "(code 7)".
  if (!file.empty()) text += ", " + file + ":" + std::to_string(line);
  return text + ")";
}

std::string ThreadErrorMessage() {
  AVBased::IVorelException* e = GetVorelException();
  return e->GetCode() == 0 ? "no reason given" : e->GetMessage();
}

int32_t ThreadErrorCode() { return GetVorelException()->GetCode(); }

void ClearThreadError() { GetVorelException()->Clear(); }

void FailWithThreadError(const std::string& what) { throw ToolError(what + ": " + ThreadErrorText()); }

void SaveProject(AVBased::ISimpleEditTimeLine& timeline, const std::string& path, const std::string& shown) {
  ClearThreadError();
  // Successful system calls leave errno as it was, so an old value would otherwise be printed as
  // the reason for this failure.
  errno = 0;
  timeline.Save(path.c_str());
  // Copied at once, because building the message below can itself change errno.
  const int reason = errno;  // left by the module after a failed save
  if (ThreadErrorCode() == 0) return;
  std::string text = "cannot save " + shown + ": " + ThreadErrorText();
  // The system's reason is added for this one code; with other errors errno may have nothing to do
  // with the failure.
  if (ThreadErrorCode() == AVBased::kErrCantSave && reason != 0) text += std::string(" (") + std::strerror(reason) + ")";
  throw ToolError(text);
}

// The first hit wins. An explicit path or a non-empty SEIX_MODULE is returned without a look at
// the disk, so a wrong one fails later, in the Session constructor's dlopen; only the built-in
// places are tested for a readable file.
std::string FindModule(const std::string& explicit_path) {
  if (!explicit_path.empty()) return explicit_path;
  if (const char* env = std::getenv("SEIX_MODULE"); env != nullptr && env[0] != '\0') return env;
  const std::string here = ExecutableFolder();
  const std::string candidates[] = {
      here + "/" + kModuleFile,
      here + "/../" SEIX_LIBDIR_NAME "/seix/" + kModuleFile,
      SEIX_BUILD_MODULE_PATH,
      std::string(SEIX_INSTALL_LIBDIR) + "/seix/" + kModuleFile,
  };
  for (const std::string& c : candidates)
    if (IsFile(c)) return c;
  throw ToolError(std::string("cannot find the importer module ") + kModuleFile +
                  " (looked next to the executable, in ../" SEIX_LIBDIR_NAME "/seix, the build tree and " SEIX_INSTALL_LIBDIR
                  "/seix); give it with --module or SEIX_MODULE");
}

void HostDeleter::operator()(AVBased::IAVHost* host) const noexcept { ReleaseVorelHost(host); }

Session::Session(const std::string& module_path, const std::string& host_options) : module_path_(module_path) {
  // The module stays loaded for the life of the process: objects it made
  // may be released during exit.
  void* handle = dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw ToolError("cannot load the importer module " + module_path + ": " + dlerror());
  // dlsym returns an untyped pointer, so CreateImporterFn has to match the signature the module
  // exports; nothing here would notice a difference.
  create_ = reinterpret_cast<CreateImporterFn>(dlsym(handle, "CreateImporter"));
  if (create_ == nullptr) throw ToolError("the module " + module_path + " exports no CreateImporter");
  ClearThreadError();
  host_.reset(CreateVorelHost(host_options.empty() ? nullptr : host_options.c_str()));
  if (!host_) FailWithThreadError("cannot create the host");
}

AVBased::HostPtr<AVBased::IAVImporter> Session::NewImporter() const {
  AVBased::HostPtr<AVBased::IAVImporter> importer(create_(host_.get()));
  if (!importer) FailWithThreadError("CreateImporter failed");
  return importer;
}

AVBased::HostPtr<AVBased::IAVImporter> Session::OpenProject(const std::string& project) const {
  AVBased::HostPtr<AVBased::IAVImporter> importer = NewImporter();
  // Open answers true after a failed load; only the error object tells.
  // It also keeps what the host said about media the probe could not open
  // (those items are just marked unusable), so only an error raised by one
  // of the module's own units means the load failed.
  ClearThreadError();
  const bool opened = importer->Open(project.c_str());
  if (!opened || RaisedByModule()) FailWithThreadError("cannot open " + project);
  return importer;
}

void Session::OpenAheadForLoading(const AVBased::CSimpleEditTimeLine& written) const {
  // Once each: the load's later probes of the same strings take the source
  // its first probe released untouched.
  std::set<std::pair<std::string, std::string>> asked;
  // Two items with the same source and importer make one request; the same source with another
  // importer makes a second. The size of the set then tells the host how many released sources to
  // keep.
  for (const AVBased::MediaOpening& opening : AVBased::ProbeOpenings(written))
    if (asked.emplace(opening.source, opening.importer).second)
      VorelHostOpenAhead(host_.get(), opening.source.c_str(), opening.importer.c_str(), -1);
  // The check's passes and the module's load open each of them again.
  VorelHostKeepReleased(host_.get(), static_cast<int32_t>(asked.size()));
}

// Passes the items on in project order and skips none: `written` was not probed, so it cannot tell
// which are unusable.
void Session::PlanPlay(const AVBased::CSimpleEditTimeLine& written) const {
  for (const auto& item : written.items) {
    // As a play from the start opens it: at its trim start.
    const AVBased::MediaOpening opening =
        AVBased::ItemMediaOpening(written, *item, AVBased::OpeningFor::kPlay, item->trim_start);
    VorelHostPlanItem(host_.get(), opening.source.c_str(), opening.importer.c_str(), opening.position,
                      item->trim_end < 0 ? -1 : item->trim_end);
  }
}

// Loads the project again through the same host to get probed lengths, which place the items, and
// plans only what is still to play at `from_ms`.
void Session::PlanPlayFrom(const std::string& project, uint32_t from_ms) const {
  std::unique_ptr<AVBased::CSimpleEditTimeLine> placed;
  try {
    placed = LoadModel(host_.get(), project);
  } catch (const ToolError&) {
    return;  // the module loaded it; without a plan the play is only slower
  }
  const std::vector<uint32_t> starts = ItemStarts(*placed);
  for (size_t i = 0; i < placed->items.size(); ++i) {
    const auto& item = placed->items[i];
    // An item that ends exactly at `from_ms` is over: start 2000 with length 3000 is skipped for
    // 5000 and kept for 4999.
    if (item->unusable || starts[i] + static_cast<uint32_t>(item->length) <= from_ms) continue;
    // Only the item under the seek point begins inside its stretch: start 2000, trim start 500 and
    // `from_ms` 3200 give 500 + 1200 = 1700. Later items begin at their trim start.
    const int32_t in_ms = starts[i] < from_ms ? static_cast<int32_t>(item->trim_start + (from_ms - starts[i])) : item->trim_start;
    const AVBased::MediaOpening opening = AVBased::ItemMediaOpening(*placed, *item, AVBased::OpeningFor::kPlay, in_ms);
    VorelHostPlanItem(host_.get(), opening.source.c_str(), opening.importer.c_str(), opening.position,
                      item->trim_end < 0 ? -1 : item->trim_end);
  }
}

void Session::PlanDecoderThreads(int32_t threads, int64_t pixels) const {
  VorelHostPlanDecoderThreads(host_.get(), threads, pixels);
}

AVBased::ISimpleEditTimeLine* TimelineOf(AVBased::IAVImporter& importer) {
  ClearThreadError();
  // The interface comes back as a void pointer, so the name asked for and the type in the cast
  // below must stay in step.
  void* timeline = importer.GetInterface("ISimpleEditTimeLine");
  if (timeline == nullptr) FailWithThreadError("the module offers no ISimpleEditTimeLine");
  return static_cast<AVBased::ISimpleEditTimeLine*>(timeline);
}

}  // namespace seix
