// A timeline as a front end reaches it: the importer made by the loaded
// module, and its "ISimpleEditTimeLine" interface.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/testhost/Module.h"
#include "tests/testhost/ScriptedHost.h"

namespace timelinetest {

struct ImporterDeleter {
  void operator()(AVBased::IAVImporter* importer) const { importer->Release(); }
};
using ImporterPtr = std::unique_ptr<AVBased::IAVImporter, ImporterDeleter>;

class ModuleTimeline : public ::testing::Test {
 protected:
  void SetUp() override {
    importer_.reset(testhost::ModuleCreateImporter()(&host_));
    ASSERT_NE(importer_, nullptr);
    timeline_ = static_cast<AVBased::ISimpleEditTimeLine*>(importer_->GetInterface("ISimpleEditTimeLine"));
    ASSERT_NE(timeline_, nullptr);
  }

  // Sources of the items, in order, as GetItemInfo reads them.
  std::string Sources() {
    std::string out;
    for (int32_t i = 0; i < timeline_->GetItemCount(); ++i) {
      AVBased::ItemInfo info{};
      EXPECT_TRUE(timeline_->GetItemInfo(i, &info));
      if (i != 0) out += ",";
      out += info.source;
    }
    return out;
  }

  // Appends items named `prefix`0, `prefix`1, ...
  void AddItems(int count, const std::string& prefix = "m") {
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(timeline_->InsertItem(-1, (prefix + std::to_string(i)).c_str(), nullptr, 0, -1), i);
  }

  // The thread's error object holds `message` with `code`, raised by the module.
  static void ExpectError(int32_t code, const std::string& message) {
    const testhost::ThreadError e = testhost::LastError();
    EXPECT_EQ(e.code, code);
    EXPECT_EQ(e.message, message);
    EXPECT_EQ(e.file, "SimpleEditImporter");
    EXPECT_GT(e.line, 0);
  }

  testhost::ScriptedHost host_;
  ImporterPtr importer_;
  AVBased::ISimpleEditTimeLine* timeline_ = nullptr;
};

}  // namespace timelinetest
