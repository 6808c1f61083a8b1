// The item callback: opens and closes in order, refusals, and a callback
// that changes the timeline under the playing item.
#include "tests/playback/Harness.h"

namespace playback_test {
namespace {

using namespace AVBased;
using testhost::MediaScript;
using Event = RecordingCallback::Event;

class CallbackTest : public Harness {
 protected:
  void AddThreeItems() {
    AddItem("a.mp4", MediaScript::Regular(200, 25, 48000));
    AddItem("b.mp4", MediaScript::Regular(200, 25, 48000));
    AddItem("c.mp4", MediaScript::Regular(200, 25, 48000));
    timeline->SetItemCallback(&callback);
  }
  std::vector<std::string> PathsOpened() const {
    std::vector<std::string> paths;
    for (const auto& open : host.opens) paths.push_back(open.path);
    return paths;
  }
  RecordingCallback callback;
};

TEST_F(CallbackTest, SeesEveryOpenAndCloseInOrder) {
  AddThreeItems();
  SourcePtr source = MakeSource();
  ReadAll(source.get());
  EXPECT_EQ(callback.events, (std::vector<Event>{{0, true}, {0, false}, {1, true}, {1, false}, {2, true}, {2, false}}));
  ASSERT_TRUE(source->Seek(0));  // nothing open any more: nothing to tell
  EXPECT_EQ(callback.events.size(), 6u);
  ASSERT_TRUE(ReadOne(source.get()).ok);
  ASSERT_TRUE(source->Seek(50));
  EXPECT_EQ(callback.events.back(), (Event{0, false}));
  // Closed for the callback, its media kept for the item the seek lands in.
  ASSERT_EQ(host.live_sources.size(), 1u);
  const size_t opens = host.opens.size();
  ASSERT_TRUE(ReadOne(source.get()).ok);
  EXPECT_EQ(callback.events.back(), (Event{0, true}));
  EXPECT_EQ(host.opens.size(), opens);
  ASSERT_EQ(host.live_sources.size(), 1u);
  EXPECT_EQ(host.live_sources[0]->seeks, (std::vector<uint32_t>{50}));
  source.reset();
  EXPECT_TRUE(host.live_sources.empty());
}

TEST_F(CallbackTest, RefusedUnderThePositionTheItemIsClosedAndAskedAgain) {
  AddThreeItems();
  int refusals = 2;
  callback.answer = [&](ISimpleEditTimeLine*, int32_t) { return refusals-- <= 0; };
  SourcePtr source = MakeSource();
  ASSERT_TRUE(ReadOne(source.get()).ok);
  EXPECT_EQ(callback.events, (std::vector<Event>{{0, true}, {0, false}, {0, true}, {0, false}, {0, true}}));
  EXPECT_EQ(host.live_sources.size(), 1u);
}

TEST_F(CallbackTest, RefusedAfterAnAdvanceTheItemIsSkipped) {
  AddThreeItems();
  callback.answer = [](ISimpleEditTimeLine*, int32_t index) { return index != 1; };
  SourcePtr source = MakeSource();
  const std::vector<Delivery> all = ReadAll(source.get());
  EXPECT_EQ(callback.events, (std::vector<Event>{{0, true}, {0, false}, {1, true}, {1, false}, {2, true}, {2, false}}));
  EXPECT_EQ(testhost::LastError().code, 10021016);
  // c continues where a stopped: b took no time.
  const std::vector<Delivery> audios = Audios(all);
  ASSERT_FALSE(audios.empty());
  EXPECT_LE(audios.back().timestamp + audios.back().AudioDuration(), 2 * 240 * 10000);
  EXPECT_GT(audios.back().timestamp, 300 * 10000);
}

TEST_F(CallbackTest, ACallbackThatAlwaysRefusesEndsTheReadWithAnError) {
  AddThreeItems();
  callback.answer = [](ISimpleEditTimeLine*, int32_t) { return false; };
  SourcePtr source = MakeSource();
  testhost::ClearError();
  EXPECT_FALSE(ReadOne(source.get()).ok);
  EXPECT_EQ(testhost::LastError().code, 10021008);
  EXPECT_EQ(testhost::LastError().message, "Item callback refused the item");
  EXPECT_EQ(callback.events.size(), 2000u);
  EXPECT_TRUE(host.live_sources.empty());
  EXPECT_FALSE(source->IsEnd());
}

TEST_F(CallbackTest, RemovingItemsFromTheCallbackNeverLeavesADanglingItem) {
  struct Case {
    const char* what;
    std::function<void(ISimpleEditTimeLine*, int32_t, bool)> change;  // (timeline, index, open)
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"remove the item being opened",
       [](ISimpleEditTimeLine* tl, int32_t index, bool open) {
         if (open && index == 0 && tl->GetItemCount() == 3) tl->RemoveItem(0);
       },
       {"a.mp4", "b.mp4", "c.mp4"}},
      {"remove the item being closed",
       [](ISimpleEditTimeLine* tl, int32_t index, bool open) {
         if (!open && index == 0 && tl->GetItemCount() == 3) tl->RemoveItem(0);
       },
       {"a.mp4", "b.mp4", "c.mp4"}},
      {"remove everything on open",
       [](ISimpleEditTimeLine* tl, int32_t, bool open) {
         if (open) tl->RemoveAllItems();
       },
       {"a.mp4"}},
      {"remove the next item on close",
       [](ISimpleEditTimeLine* tl, int32_t index, bool open) {
         if (!open && index == 0 && tl->GetItemCount() == 3) tl->RemoveItem(1);
       },
       {"a.mp4", "c.mp4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    AddThreeItems();
    class Changing final : public ItemCallback {
     public:
      explicit Changing(const Case& c) : case_(c) {}
      bool OnItem(ISimpleEditTimeLine* tl, int32_t index, IAVSource* media) override {
        case_.change(tl, index, media != nullptr);
        return true;
      }
      const Case& case_;
    } changing(c);
    timeline->SetItemCallback(&changing);
    SourcePtr source = MakeSource();
    ReadAll(source.get());
    EXPECT_EQ(testhost::LastError().code, 10021016);
    EXPECT_EQ(PathsOpened(), c.opened);
    ASSERT_TRUE(source->Seek(0));
    source.reset();
    EXPECT_TRUE(host.live_sources.empty());
  }
}

}  // namespace
}  // namespace playback_test
