// The item callback: opens and closes in order, refusals, and a callback
// that changes the timeline under the playing item.
#include <fstream>

#include "tests/playback/Harness.h"

namespace playback_test {
namespace {

using namespace AVBased;
using testhost::MediaScript;
using Event = RecordingCallback::Event;

// Plays short timelines of scripted media and compares what the item callback was told with what
// the host really opened, read and released. An event holds the item's index and true for an open
// or false for a close. The tests set the callback's answer, or let it change the timeline, before
// the first read, since it is reading that opens items. Times are in milliseconds, except delivery
// timestamps, which count 10000 to the millisecond.
class CallbackTest : public Harness {
 protected:
  void AddThreeItems() {
    AddItem("a.mp4", MediaScript::Regular(200, 25, 48000));
    AddItem("b.mp4", MediaScript::Regular(200, 25, 48000));
    AddItem("c.mp4", MediaScript::Regular(200, 25, 48000));
    timeline->SetItemCallback(&callback);
  }
  // In the order of opening. Media that was kept and taken up again adds no entry, since the host
  // is not asked for it a second time.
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
  // The next read has to tell of an open without the host opening anything, so this count must
  // stay as it is.
  const size_t opens = host.opens.size();
  ASSERT_TRUE(ReadOne(source.get()).ok);
  EXPECT_EQ(callback.events.back(), (Event{0, true}));
  EXPECT_EQ(host.opens.size(), opens);
  ASSERT_EQ(host.live_sources.size(), 1u);
  // The kept media was sought once, to 50: the first item starts at 0 and is untrimmed, so
  // timeline and media time agree.
  EXPECT_EQ(host.live_sources[0]->seeks, (std::vector<uint32_t>{50}));
  source.reset();
  EXPECT_TRUE(host.live_sources.empty());
}

TEST_F(CallbackTest, RefusedUnderThePositionTheItemIsClosedAndAskedAgain) {
  AddThreeItems();
  int refusals = 2;
  // Compares before it counts down: 2 and 1 refuse, 0 accepts. Two refused opens with their closes
  // and one accepted open make the five events below.
  callback.answer = [&](ISimpleEditTimeLine*, int32_t) { return refusals-- <= 0; };
  SourcePtr source = MakeSource();
  ASSERT_TRUE(ReadOne(source.get()).ok);
  EXPECT_EQ(callback.events, (std::vector<Event>{{0, true}, {0, false}, {0, true}, {0, false}, {0, true}}));
  EXPECT_EQ(host.live_sources.size(), 1u);
}

TEST_F(CallbackTest, RefusedAfterAnAdvanceTheItemIsSkipped) {
  AddThreeItems();
  // Refuses b alone. Unlike an item refused at the position where reading starts, it is asked
  // about once and then passed over, yet its close is still told.
  callback.answer = [](ISimpleEditTimeLine*, int32_t index) { return index != 1; };
  SourcePtr source = MakeSource();
  const std::vector<Delivery> all = ReadAll(source.get());
  EXPECT_EQ(callback.events, (std::vector<Event>{{0, true}, {0, false}, {1, true}, {1, false}, {2, true}, {2, false}}));
  // The same code that full reads leave in the removal test below, and not the 10021008 of a
  // callback that never accepts: skipping an item does not count as a failure.
  EXPECT_EQ(testhost::LastError().code, 10021016);
  // c continues where a stopped: b took no time.
  const std::vector<Delivery> audios = Audios(all);
  ASSERT_FALSE(audios.empty());
  // Two items of 200 ms, with room for one 40 ms picture each, end by 480 ms, while counting b
  // would take the end to about 600. The last audio starting after 300 ms shows that c was played
  // and not just a.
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
  // An open and a close for each try, so the read gives up after 1000 refusals instead of asking
  // forever.
  EXPECT_EQ(callback.events.size(), 2000u);
  EXPECT_TRUE(host.live_sources.empty());
  // The item was never played, so the failed read must not pass for the end of the timeline.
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
         // The count of 3 lets this happen once. After the removal b has index 0, and without the
         // check it would be removed on its own open. The host had opened a.mp4 before the
         // callback ran, so it is still in the list.
         if (open && index == 0 && tl->GetItemCount() == 3) tl->RemoveItem(0);
       },
       {"a.mp4", "b.mp4", "c.mp4"}},
      {"remove the item being closed",
       [](ISimpleEditTimeLine* tl, int32_t index, bool open) {
         // Once a is gone, b moves from index 1 to 0. Stepping on to index 1 would lose b, which
         // the expected list rules out.
         if (!open && index == 0 && tl->GetItemCount() == 3) tl->RemoveItem(0);
       },
       {"a.mp4", "b.mp4", "c.mp4"}},
      {"remove everything on open",
       [](ISimpleEditTimeLine* tl, int32_t, bool open) {
         // No item is left to go on to, so a.mp4 stays the one file opened.
         if (open) tl->RemoveAllItems();
       },
       {"a.mp4"}},
      {"remove the next item on close",
       [](ISimpleEditTimeLine* tl, int32_t index, bool open) {
         // Here b goes before it was ever opened, and c takes index 1 and has to be opened next.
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
        // A null media marks a close, so the cases can tell the two calls apart.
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
    // A seek to the start has to succeed even where the callback has emptied the timeline.
    ASSERT_TRUE(source->Seek(0));
    source.reset();
    EXPECT_TRUE(host.live_sources.empty());
  }
}

// A seek to where an item ends lands in the item after it. Without a
// callback the ended item's media is not read at all (it would only be
// sought and read to find nothing left); with one the item is opened and
// told of as before. What plays is the same either way.
TEST_F(CallbackTest, ASeekToAnItemsEndReadsOnlyTheItemsAfterIt) {
  // Turns a delivery into text, so that two runs compare as plain lists and a difference can be
  // read in the output. Values of an absent picture or absent audio are left out.
  auto line = [](const Delivery& d) {
    std::string text = "flags " + std::to_string(d.flags);
    if (d.video) text += " v " + std::to_string(d.video_time) + "+" + std::to_string(d.video_duration) + " #" +
                         std::to_string(d.video_tag) + " r" + std::to_string(d.repeat);
    if (d.audio) text += " a " + std::to_string(d.timestamp) + " n" + std::to_string(d.samples) + " @" +
                         std::to_string(d.rate);
    return text;
  };
  struct Case {
    int32_t mode;
    uint32_t seek;
    const char* ended;  // the item ending there
    int32_t index;      // its index
  };
  // a: 0..200 (trimmed 100..300), b: 200..440 (trimmed 40..280), c: 440..640.
  const std::vector<Case> cases = {
      {kModeVideoAudio, 200, "a.mp4", 0}, {kModeVideoAudio, 440, "b.mp4", 1}, {kModeVideoOnly, 200, "a.mp4", 0},
      {kModeAudioOnly, 200, "a.mp4", 0},  {kModeAudioOnly, 440, "b.mp4", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", seek " + std::to_string(c.seek));
    std::vector<std::string> played[2];
    int reads_of_ended[2] = {0, 0};
    // The run with the callback comes last, because the event checks after the loop look at what
    // it recorded.
    for (const bool told : {false, true}) {
      Restart();
      host.media["a.mp4"] = MediaScript::Regular(400, 25, 48000);
      host.media["b.mp4"] = MediaScript::Regular(400, 25, 44100);
      host.media["c.mp4"] = MediaScript::Regular(200, 25, 48000);
      // Loaded, so that the items have their lengths before they open.
      const std::string project = ::testing::TempDir() + "/item-ends.seix";
      // The stream is a temporary, destroyed at the end of this statement, so the project is
      // written and closed before the importer opens it.
      std::ofstream(project) << "<seix><timeline mode=\"" << c.mode
                             << "\" width=\"16\" height=\"16\" fps=\"25\" samplerate=\"48000\" channels=\"2\">"
                                "<item source=\"a.mp4\" trim_start=\"100\" trim_end=\"300\" org_duration=\"400\"/>"
                                "<item source=\"b.mp4\" trim_start=\"40\" trim_end=\"280\" org_duration=\"400\"/>"
                                "<item source=\"c.mp4\" trim_start=\"0\" trim_end=\"200\" org_duration=\"200\"/>"
                                "</timeline></seix>";
      ASSERT_TRUE(importer->Open(project.c_str()));
      ASSERT_EQ(timeline->GetItemCount(), 3);
      if (told) timeline->SetItemCallback(&callback);
      SourcePtr source = MakeSource();
      // The trimmed lengths add up: 200 + 240 + 200.
      ASSERT_EQ(source->GetDuration(), 640);
      ASSERT_TRUE(source->Seek(c.seek));
      // Drops what was told up to and including the seek, so the first event kept comes from the
      // reading.
      callback.events.clear();
      // By the whole source string: the mode's stream choice follows the path.
      auto reads = [&] {
        int count = 0;
        for (const auto& [path, n] : host.reads_by_path)
          if (path.rfind(c.ended, 0) == 0) count += n;
        return count;
      };
      // Counted from here, so that reads made before this point are not charged to the playback.
      const int before = reads();
      for (const Delivery& d : ReadAll(source.get())) played[told].push_back(line(d));
      reads_of_ended[told] = reads() - before;
    }
    // Keeps two empty lists from passing as equal. Even after the seek to 440, c has 200 ms left,
    // which is 5 pictures at 25 fps.
    EXPECT_GE(played[0].size(), 5u);
    EXPECT_EQ(played[0], played[1]);
    EXPECT_EQ(reads_of_ended[0], 0);
    EXPECT_GT(reads_of_ended[1], 0);
    // Told: the ended item was opened and closed first.
    ASSERT_GE(callback.events.size(), 2u);
    EXPECT_EQ(callback.events[0], (Event{c.index, true}));
    EXPECT_EQ(callback.events[1], (Event{c.index, false}));
  }
}

}  // namespace
}  // namespace playback_test
