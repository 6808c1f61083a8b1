/*
 * Owns one editable timeline and records each accepted state of it as a numbered snapshot file in
 * the scratch folder. Change edits the timeline directly, while Undo and Redo reload it from an
 * earlier file; all three then go through Publish, which saves the timeline and reads the file
 * back, and make the result current_. The two stacks hold file names, not models. The public
 * methods here that use this state take mutex_ themselves, so Require, Publish and Restore expect
 * it to be held already.
 */
#include "tools/serve/Document.h"

#include <sys/stat.h>
#include <unistd.h>

#include "timeline/TimelineTiming.h"
#include "tools/seix/ProjectModel.h"
#include "tools/seix/ProjectPaths.h"
#include "tools/serve/Changes.h"
#include "tools/serve/Findings.h"

namespace seix::serve {

namespace {

using nlohmann::json;

// Undo reaches this many changes back; older snapshot files are removed.
constexpr size_t kUndoDepth = 200;

// Starting from an explicit object keeps an effect without parameters as {}; a default json value
// would be null.
json ParamsJson(const AVBased::EffectParams& params) {
  json p = json::object();
  for (const auto& [n, v] : params) p[n] = v;
  return p;
}

}  // namespace

// s.starts must have an entry for each model item, as both are read by the same index. The
// findings lists start empty and are filled after the loop, because CheckVersion sorts the whole
// project's findings in one pass.
json DescribeSnapshot(AVBased::IAVHost* host, const Snapshot& s, const std::string& checked, const std::string& shown) {
  const AVBased::CSimpleEditTimeLine& t = *s.model;
  json items = json::array();
  for (size_t i = 0; i < t.items.size(); ++i) {
    const AVBased::TimelineItem& it = *t.items[i];
    json effects = json::array();
    for (const auto& e : it.video_effects)
      effects.push_back({{"name", e.name}, {"start", e.start}, {"duration", e.duration}, {"params", ParamsJson(e.params)}});
    json marks = json::array();
    for (const auto& w : it.watermarks) {
      json we = json::array();
      for (const auto& e : w.video_effects)
        we.push_back({{"name", e.name}, {"start", e.start}, {"duration", e.duration}, {"params", ParamsJson(e.params)}});
      marks.push_back({{"source", w.source}, {"text", w.text}, {"start", w.start}, {"duration", w.duration},
                       {"watermark_item_offset", w.watermark_item_offset}, {"loop", w.loop}, {"x", w.x}, {"y", w.y},
                       {"xAlign", w.xAlign}, {"yAlign", w.yAlign}, {"width", w.width}, {"height", w.height},
                       {"zIndex", w.zIndex}, {"effects", we}});
    }
    const auto& org = it.org;
    items.push_back({{"index", i}, {"source", it.source}, {"source_importer", it.source_importer},
                     {"trim_start", it.trim_start}, {"trim_end", it.trim_end}, {"length", it.length},
                     {"start", s.starts[i]}, {"usable", !it.unusable},
                     {"crop", {{"left", it.crop_left}, {"top", it.crop_top}, {"right", it.crop_right}, {"bottom", it.crop_bottom}}},
                     {"deinterlace", it.deinterlace}, {"sound_scale", it.sound_scale},
                     {"audio_fadein", it.audio_fadein}, {"audio_fadeout", it.audio_fadeout},
                     {"replace_audio_source", it.replace_audio_source}, {"replace_audio_importer", it.replace_audio_importer},
                     {"replace_audio_loop", it.replace_audio_loop}, {"replace_audio_failed", it.replace_audio_failed},
                     {"media", {{"duration_ms", org.org_duration}, {"width", org.org_width}, {"height", org.org_height},
                                {"frame_rate", {{"rate", AVBased::FrameRateRate(org.org_framerate)}, {"scale", AVBased::FrameRateScale(org.org_framerate)}}},
                                {"sample_rate", org.org_samplerate}, {"channels", org.org_channels}, {"aspect", org.org_aspect}}},
                     {"effects", effects}, {"watermarks", marks}, {"findings", json::array()}});
  }
  const PageFindings found = CheckVersion(host, checked, shown, items.size());
  for (size_t i = 0; i < items.size(); ++i) items[i]["findings"] = found.items[i];
  const json project_findings = found.project;
  return {{"version", s.version}, {"duration_ms", s.duration}, {"mode", t.mode},
          {"output", {{"width", t.width}, {"height", t.height}, {"pix_fmt", t.pix_fmt}, {"fps", t.fps},
                      {"samplerate", t.samplerate}, {"channels", t.channels}, {"sampleformat", t.sampleformat},
                      {"replace_audio_source", t.replace_audio_source}, {"replace_audio_loop", t.replace_audio_loop}}},
          {"items", items}, {"findings", project_findings}};
}

// folder_ is derived from the member project_, since the parameter has been moved from by then;
// this relies on project_ being declared before folder_. The first Publish makes version 1, which
// counts as saved because it was just read from the project file.
ProjectDocument::ProjectDocument(const Session& session, std::string project, std::string scratch)
    : session_(session), project_(std::move(project)), folder_(FolderOf(project_)), scratch_(std::move(scratch)) {
  importer_ = session_.OpenProject(project_);
  timeline_ = TimelineOf(*importer_);
  disk_ = StampOf(project_);
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = Publish();
  saved_version_ = current_->version;
}

ProjectDocument::~ProjectDocument() = default;

// A failed stat gives the default stamp, whose size of -1 matches no existing file, so a project
// deleted after opening differs from disk_. The inode can tell apart a file swapped in by rename
// even when size and time agree.
ProjectDocument::DiskStamp ProjectDocument::StampOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return {static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          static_cast<int64_t>(st.st_ino)};
}

std::shared_ptr<const Snapshot> ProjectDocument::Current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

// Undo and redo are offered only for the current version, since Require would refuse them for an
// older one. The saved flag compares version numbers, not content: save 2, change to 3, undo to 4,
// and 4 counts as unsaved.
nlohmann::json ProjectDocument::State(const Snapshot& s) const {
  std::lock_guard<std::mutex> lock(mutex_);
  nlohmann::json state = s.state;
  const bool current = s.version == current_->version;
  state["can_undo"] = current && !undo_.empty();
  state["can_redo"] = current && !redo_.empty();
  state["saved"] = s.version == saved_version_;
  state["project"] = project_;
  return state;
}

// Called before anything is modified, so a stale request leaves the timeline and both stacks as
// they were.
void ProjectDocument::Require(int64_t base) const {
  if (base != current_->version) throw StaleVersion{current_->version};
}

std::shared_ptr<const Snapshot> ProjectDocument::Publish() {
  auto s = std::make_shared<Snapshot>();
  s->version = current_ ? current_->version + 1 : 1;
  s->file = scratch_ + "/v" + std::to_string(s->version) + ".seix";
  // Failure is read from a per-thread error code, so a code left by an earlier call must be
  // cleared or it would be taken for a failure of this Save.
  ClearThreadError();
  timeline_->Save(s->file.c_str());
  if (ThreadErrorCode() != 0) FailWithThreadError("cannot keep version " + std::to_string(s->version));
  // Read back as the module reads a project: lengths computed, media probed
  // only where the file holds no media information.
  s->model = LoadModel(session_.host(), s->file);
  s->starts = ItemStarts(*s->model);
  s->duration = AVBased::TotalDuration(*s->model);
  // The first version is checked as the file the user opened, so the page
  // says what check says of it, document problems included; later ones as
  // the module saved them, which is what Save would write.
  const std::string shown = project_.substr(folder_.size() + (folder_ == "/" ? 0 : 1));
  // The shown name is the project path without its folder: for /a/b/p.seix the folder has 4
  // characters and the cut is at 5, while for /p.seix the folder is the slash itself and the cut
  // is at 1.
  s->state = DescribeSnapshot(session_.host(), *s, s->version == 1 ? project_ : s->file, shown);
  ClearThreadError();
  return s;
}

void ProjectDocument::Restore(const std::string& file) {
  ClearThreadError();
  timeline_->Load(file.c_str());
  if (ThreadErrorCode() != 0) FailWithThreadError("cannot restore the project from " + file);
}

std::shared_ptr<const Snapshot> ProjectDocument::Change(int64_t base, const nlohmann::json& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  Require(base);
  try {
    ApplyChange(*timeline_, *current_->model, change, folder_);
  } catch (const ChangeError&) {
    // The stacks are still untouched here, so reloading the current version's file is enough to
    // undo a half-applied change.
    Restore(current_->file);
    throw;
  }
  // The state being left becomes the newest undo step. With 200 steps held, this push makes 201
  // and the oldest file is deleted.
  undo_.push_back(current_->file);
  if (undo_.size() > kUndoDepth) {
    unlink(undo_.front().c_str());
    undo_.erase(undo_.begin());
  }
  // The undone states no longer follow from the new one, so they are dropped together with their
  // files.
  for (const std::string& f : redo_) unlink(f.c_str());
  redo_.clear();
  current_ = Publish();
  return current_;
}

std::shared_ptr<const Snapshot> ProjectDocument::Undo(int64_t base) {
  std::lock_guard<std::mutex> lock(mutex_);
  Require(base);
  if (undo_.empty()) throw ChangeError{"nothing to undo"};
  // Restore comes first: if it throws, both stacks still fit the current version. The file being
  // left must go to redo_ before Publish's result replaces current_.
  Restore(undo_.back());
  redo_.push_back(current_->file);
  undo_.pop_back();
  current_ = Publish();
  return current_;
}

// Undo with the stacks exchanged. undo_ needs no depth check here, because each step put back was
// taken from it by an earlier Undo.
std::shared_ptr<const Snapshot> ProjectDocument::Redo(int64_t base) {
  std::lock_guard<std::mutex> lock(mutex_);
  Require(base);
  if (redo_.empty()) throw ChangeError{"nothing to redo"};
  Restore(redo_.back());
  undo_.push_back(current_->file);
  redo_.pop_back();
  current_ = Publish();
  return current_;
}

void ProjectDocument::Save(int64_t base, bool force) {
  std::lock_guard<std::mutex> lock(mutex_);
  Require(base);
  if (!force && !(StampOf(project_) == disk_))
    throw ChangeError{project_ + " was changed on disk since it was opened here; save again to replace it"};
  ClearThreadError();
  timeline_->Save(project_.c_str());
  if (ThreadErrorCode() != 0) throw ChangeError{"cannot save " + project_ + ": " + ThreadErrorText()};
  // Without the new stamp the next Save would take this write for a change made by someone else. A
  // failed write throws before this point, so the saved version stays the old one.
  disk_ = StampOf(project_);
  saved_version_ = current_->version;
}

}  // namespace seix::serve
