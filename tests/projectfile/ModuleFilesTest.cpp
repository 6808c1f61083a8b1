// Load and Save through the module, as a front end calls them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "plugin/ErrorCodes.h"
#include "plugin/HostPtr.h"
#include "tests/testhost/Module.h"
#include "tests/testhost/ScriptedHost.h"

namespace {

using namespace AVBased;

// Drives a timeline obtained through the module's own importer factory, against a scripted host
// and a scratch folder. SetUp makes the folder, then the importer on the host, then takes the
// timeline out of the importer, so each step needs the one before. Load and Save answer true even
// when they fail, so the tests read the outcome from the module's last error, which they clear
// between steps.
class ModuleFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/seix-module-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    importer_.reset(testhost::ModuleCreateImporter()(&host_));
    ASSERT_NE(importer_, nullptr);
    timeline_ = testhost::TimelineOf(importer_.get());
    ASSERT_NE(timeline_, nullptr);
  }
  void TearDown() override {
    // The importer goes first, while the host it was created with still exists; timeline_ was
    // taken from it and must not be used afterwards.
    importer_.reset();
    std::filesystem::remove_all(folder_);
  }
  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }

  std::filesystem::path folder_;
  testhost::ScriptedHost host_;
  HostPtr<IAVImporter> importer_;
  ISimpleEditTimeLine* timeline_ = nullptr;
};

TEST_F(ModuleFilesTest, NullNamesAreBadPointers) {
  EXPECT_TRUE(timeline_->Load(nullptr));
  EXPECT_EQ(testhost::LastError().code, kErrBadPointer);
  EXPECT_EQ(testhost::LastError().message, "Bad pointer");
  testhost::ClearError();
  EXPECT_TRUE(timeline_->Save(nullptr));
  EXPECT_EQ(testhost::LastError().code, kErrBadPointer);
}

TEST_F(ModuleFilesTest, ABuiltProjectSavesLoadsAndSurvivesABadLoad) {
  host_.media["clip.avi"] = testhost::MediaScript::Regular(2000, 25, 48000);
  ASSERT_TRUE(timeline_->SetMode(0));
  ASSERT_EQ(timeline_->InsertItem(-1, "clip.avi", nullptr, 100, -1), 0);
  ASSERT_EQ(timeline_->InsertItem(-1, "missing.avi", "imp", 0, 500), 1);
  // The literal is split because the d after \xA9 is itself a hex digit and would be read as part
  // of the escape.
  const std::string path = PathOf("\xC3\xA9" "dit.seix");
  testhost::ClearError();
  ASSERT_TRUE(timeline_->Save(path.c_str()));
  ASSERT_EQ(testhost::LastError().code, 0);
  timeline_->RemoveAllItems();
  ASSERT_TRUE(timeline_->Load(path.c_str()));
  ASSERT_EQ(testhost::LastError().code, 0);
  ASSERT_EQ(timeline_->GetItemCount(), 2);
  ItemInfo info{};
  ASSERT_TRUE(timeline_->GetItemInfo(1, &info));
  EXPECT_STREQ(info.source, "missing.avi");
  EXPECT_STREQ(info.source_importer, "imp");
  // The settings of an item that could not be opened still make the round trip through the file.
  EXPECT_EQ(info.trim_end, 500);
  // The probe: clip.avi is 2 s long, trimmed by 100 ms; missing.avi is unusable.
  const MovieInfo* movie = importer_->GetMovieInfo(0);
  ASSERT_NE(movie, nullptr);
  EXPECT_DOUBLE_EQ(movie->streams[0].duration_seconds, 1.9);

  std::ofstream(PathOf("bad.seix")) << "<seix><nothing/></seix>";
  ASSERT_TRUE(timeline_->Load(PathOf("bad.seix").c_str()));
  EXPECT_EQ(testhost::LastError().code, kErrBadFile);
  // A refused document leaves both items of the earlier load in place.
  EXPECT_EQ(timeline_->GetItemCount(), 2);
  testhost::ClearError();
  ASSERT_TRUE(timeline_->Save(PathOf("no/folder.seix").c_str()));
  EXPECT_EQ(testhost::LastError().code, kErrCantSave);
  EXPECT_EQ(timeline_->GetItemCount(), 2);
}

}  // namespace
