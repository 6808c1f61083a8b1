// The project a `seix serve` session edits. Every change goes through the
// module's ISimpleEditTimeLine on one importer (the editing copy); after each
// change the timeline is saved by the module into a private scratch folder
// and read back as an immutable Snapshot, which is what the page sees and
// what pictures and sound are played from. So the page can never show, play
// or save anything the module would not.
//
//   version:   1 ──change──► 2 ──change──► 3 ──undo──► 4 (= state of 2)
//   undo stack: [1]         [1,2]         [1]  redo stack: [3]
//
// Versions only grow: an undo is a new version whose content is an older
// one. A request names the version it was made against; any other is stale
// and refused, so two tabs never overwrite each other unseen.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/AVBased.h"
#include "plugin/HostPtr.h"
#include "timeline/SimpleEditTimeLine.h"
#include "tools/seix/Session.h"

namespace seix::serve {

// One version of the project, never changed after it is made.
struct Snapshot {
  int64_t version = 0;
  std::string file;  // the module's Save of this version, in the scratch folder
  std::unique_ptr<AVBased::CSimpleEditTimeLine> model;  // the module's reader's view of `file`
  std::vector<uint32_t> starts;                         // item starts on the timeline, ms
  uint32_t duration = 0;                                // ms
  nlohmann::json state;                                 // what the page shows of it
};

// A change refused for its content: the reason is for the user.
struct ChangeError {
  std::string message;
};
// A change made against another version than the current one.
struct StaleVersion {
  int64_t current = 0;
};

class ProjectDocument {
 public:
  // Opens `project` (absolute; the current folder is its folder) through the
  // module. `scratch` is a private folder the document may fill.
  ProjectDocument(const Session& session, std::string project, std::string scratch);
  ~ProjectDocument();

  std::shared_ptr<const Snapshot> Current() const;
  // The snapshot's state with what changes without a new version: whether
  // it is on disk, whether undo and redo have anything to do.
  nlohmann::json State(const Snapshot& snapshot) const;

  // Each raises StaleVersion when `base` is not the current version, and
  // ChangeError (with nothing changed) when the module refuses.
  std::shared_ptr<const Snapshot> Change(int64_t base, const nlohmann::json& change);
  std::shared_ptr<const Snapshot> Undo(int64_t base);
  std::shared_ptr<const Snapshot> Redo(int64_t base);
  // Writes the project file through the module's Save. A file changed on
  // disk since it was opened or last saved is left alone unless `force`.
  void Save(int64_t base, bool force);

  const std::string& project() const { return project_; }
  const std::string& folder() const { return folder_; }

 private:
  struct DiskStamp {
    int64_t size = -1, mtime_ns = 0, inode = 0;
    bool operator==(const DiskStamp& o) const { return size == o.size && mtime_ns == o.mtime_ns && inode == o.inode; }
  };
  static DiskStamp StampOf(const std::string& path);
  void Require(int64_t base) const;
  std::shared_ptr<const Snapshot> Publish();  // saves the editing copy as the next version
  void Restore(const std::string& file);       // the editing copy back to a saved version

  const Session& session_;
  std::string project_;
  std::string folder_;
  std::string scratch_;
  AVBased::HostPtr<AVBased::IAVImporter> importer_;
  AVBased::ISimpleEditTimeLine* timeline_ = nullptr;
  mutable std::mutex mutex_;  // edits one at a time; guards every member below
  std::shared_ptr<const Snapshot> current_;
  std::vector<std::string> undo_, redo_;  // snapshot files of earlier/later states
  int64_t saved_version_ = 0;             // the version the project file holds
  DiskStamp disk_;
};

// The items, their findings and the output settings of a snapshot, for the
// page; the findings are check's of the project file `checked`, its
// document's findings named as `shown`.
nlohmann::json DescribeSnapshot(AVBased::IAVHost* host, const Snapshot& snapshot, const std::string& checked,
                                const std::string& shown);

}  // namespace seix::serve
