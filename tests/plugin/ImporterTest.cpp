// The importer as a host sees it: the module loaded with dlopen.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "tests/testhost/Module.h"
#include "tests/testhost/ScriptedHost.h"

namespace {

using namespace AVBased;
using testhost::LastError;

// Checks the importer's contract from creation to Close, using a scripted host in place of a real
// one. Each test gets its importer from the module's own factory, held in a pointer that calls
// Release instead of delete. Refused calls answer null or false and leave code and message in the
// thread's error object, which the tests then read. Open differs: it answers true even for a file
// it can't use, so its caller has to look at the error object.
struct ImporterDeleter {
  void operator()(IAVImporter* importer) const { importer->Release(); }
};
using ImporterPtr = std::unique_ptr<IAVImporter, ImporterDeleter>;

class ImporterTest : public ::testing::Test {
 protected:
  ImporterPtr Make() { return ImporterPtr(testhost::ModuleCreateImporter()(&host_)); }
  // The importer is given this object's address; importers are locals of the test bodies, so they
  // are released before the host goes.
  testhost::ScriptedHost host_;
};

TEST_F(ImporterTest, NullHostIsRefused) {
  EXPECT_EQ(testhost::ModuleCreateImporter()(nullptr), nullptr);
  EXPECT_EQ(LastError().code, 10021003);
  EXPECT_EQ(LastError().message, "Bad pointer");
  EXPECT_EQ(LastError().file, "SimpleEditImporter");
}

TEST_F(ImporterTest, CreationClearsTheThreadError) {
  testhost::SetError(10021000, "earlier");
  ImporterPtr importer = Make();
  ASSERT_NE(importer, nullptr);
  // Creation wipes whatever error the thread had before, so a host must read an older error first.
  EXPECT_EQ(LastError().code, 0);
  EXPECT_EQ(LastError().message, "");
}

TEST_F(ImporterTest, IdentityAndMovieCount) {
  ImporterPtr importer = Make();
  const ImporterInfo* info = importer->GetInfo();
  EXPECT_EQ(info->size, static_cast<int32_t>(sizeof(ImporterInfo)));
  EXPECT_STREQ(info->name, "SimpleEditImporter");
  EXPECT_EQ(info->version, 0x01000000);
  EXPECT_EQ(info->flags, 0x11);
  EXPECT_EQ(info->reserved, 0);
  // With one movie the valid index is 0, which is why GetMovieInfo(1) is refused in a later test.
  EXPECT_EQ(importer->GetMovieCount(), 1);
  EXPECT_FALSE(importer->Reserved6());
}

TEST_F(ImporterTest, InterfacesByExactName) {
  ImporterPtr importer = Make();
  void* timeline = importer->GetInterface("ISimpleEditTimeLine");
  ASSERT_NE(timeline, nullptr);
  // Repeated requests give the same object, not a new timeline.
  EXPECT_EQ(importer->GetInterface("ISimpleEditTimeLine"), timeline);

  // Lookup is case-sensitive, and the error's message is the name that was asked for. A null name
  // is a different error, a bad pointer.
  EXPECT_EQ(importer->GetInterface("isimpleedittimeline"), nullptr);
  EXPECT_EQ(LastError().code, 10021009);
  EXPECT_EQ(LastError().message, "isimpleedittimeline");

  EXPECT_EQ(importer->GetInterface(nullptr), nullptr);
  EXPECT_EQ(LastError().code, 10021003);
  EXPECT_EQ(LastError().message, "Bad pointer");
}

TEST_F(ImporterTest, OperationsNotOffered) {
  ImporterPtr importer = Make();
  EXPECT_FALSE(importer->Reserved3(0));
  EXPECT_EQ(LastError().code, 10021009);
  EXPECT_EQ(LastError().message, "Not implement");
  EXPECT_EQ(importer->CreateCompressedSource(0, 0, 0), nullptr);
  EXPECT_EQ(LastError().code, 10021009);
  EXPECT_EQ(LastError().message, "IAVCompressedSource");
  EXPECT_EQ(importer->GetMovieInfo(1), nullptr);
  EXPECT_EQ(LastError().code, 10021000);
  EXPECT_EQ(LastError().message, "Bad movie index");
}

TEST_F(ImporterTest, OpenWithNullPathLeavesAnEmptyProject) {
  ImporterPtr importer = Make();
  ISimpleEditTimeLine* timeline = testhost::TimelineOf(importer.get());
  // An item is put in first so that the zero count after Open proves the old project was dropped.
  // The insertion succeeds although this test scripts no media for a.avi.
  ASSERT_EQ(timeline->InsertItem(-1, "a.avi", nullptr, 0, -1), 0);
  EXPECT_TRUE(importer->Open(nullptr));
  EXPECT_EQ(timeline->GetItemCount(), 0);
}

TEST_F(ImporterTest, OpenOfANonProjectReportsOnlyThroughTheErrorObject) {
  const std::string path = ::testing::TempDir() + "/not-a-project.txt";
  // The temporary stream closes at the end of this statement, so the text is on disk before Open
  // reads it.
  std::ofstream(path) << "plain text, not xml";
  ImporterPtr importer = Make();
  testhost::ClearError();
  EXPECT_TRUE(importer->Open(path.c_str()));
  EXPECT_EQ(LastError().code, 10021017);
  EXPECT_EQ(LastError().message, "Bad seix file");
  std::remove(path.c_str());
}

TEST_F(ImporterTest, CloseEmptiesTheProjectAndKeepsTheTimeline) {
  ImporterPtr importer = Make();
  ISimpleEditTimeLine* timeline = testhost::TimelineOf(importer.get());
  ASSERT_TRUE(timeline->SetMode(2));
  ASSERT_EQ(timeline->InsertItem(-1, "a.avi", nullptr, 0, -1), 0);
  // Close resets settings and items inside the same timeline object, so a pointer the host
  // obtained earlier still matches what GetInterface returns.
  importer->Close();
  EXPECT_EQ(timeline->GetMode(), 0);
  EXPECT_EQ(timeline->GetItemCount(), 0);
  EXPECT_EQ(importer->GetInterface("ISimpleEditTimeLine"), static_cast<void*>(timeline));
}

}  // namespace
