// The editing operations through the module: index rules, the order of
// checks, failure values, and that a failed call changes nothing.
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/timeline/ModuleTimeline.h"

namespace timelinetest {
namespace {

using namespace AVBased;

// One code covers several index errors (item, effect, watermark, watermark effect), so the tests
// compare the message as well as the code.
constexpr int32_t kBadIndex = 10021000;
constexpr int32_t kBadPointer = 10021003;
constexpr int32_t kBadSetting = 10021010;

using EditingTest = ModuleTimeline;

// --- inserting and removing items -------------------------------------------

struct InsertCase {
  int items_before;
  int32_t index;
  int32_t expected;  // -1 = refused with "Bad item index"
  // The sources in timeline order, joined by commas as Sources() gives them; m0, m1 and so on are
  // the items AddItems made, and x is the inserted one.
  const char* sources_after;
};

// A negative index appends, whatever its size, and so does an index equal to the count. One past
// that is refused: with two items, -7 and 2 both answer 2, while 3 fails and leaves the list
// alone.
const InsertCase kInsertCases[] = {
    {0, -1, 0, "x"},
    {0, 0, 0, "x"},
    {0, 1, -1, ""},
    {0, INT32_MAX, -1, ""},
    {2, -1, 2, "m0,m1,x"},
    {2, -7, 2, "m0,m1,x"},
    {2, INT32_MIN, 2, "m0,m1,x"},
    {2, 0, 0, "x,m0,m1"},
    {2, 1, 1, "m0,x,m1"},
    {2, 2, 2, "m0,m1,x"},
    {2, 3, -1, "m0,m1"},
};

// Both calls run through the same table, so a change to the index rule of one has to be made in
// the other as well.
TEST_F(EditingTest, InsertItemAndInsertItemExPlaceByIndex) {
  const std::vector<std::pair<const char*, std::function<int32_t(ISimpleEditTimeLine*, int32_t)>>> inserts = {
      {"InsertItem", [](ISimpleEditTimeLine* t, int32_t i) { return t->InsertItem(i, "x", nullptr, 0, -1); }},
      {"InsertItemEx",
       [](ISimpleEditTimeLine* t, int32_t i) {
         // Zeroed so that the optional texts are null and the crops 0. With trim_end at -1 the
         // record then says the same as the arguments of the InsertItem call above.
         ItemInfo info{};
         info.source = "x";
         info.trim_end = -1;
         return t->InsertItemEx(i, &info);
       }},
  };
  for (const auto& [name, insert] : inserts) {
    for (const InsertCase& c : kInsertCases) {
      SCOPED_TRACE(std::string(name) + " items " + std::to_string(c.items_before) + " index " +
                   std::to_string(c.index));
      // Each case starts from an empty timeline, since the item inserted by the case before would
      // otherwise shift the counts and positions in the table.
      timeline_->RemoveAllItems();
      AddItems(c.items_before);
      testhost::ClearError();
      EXPECT_EQ(insert(timeline_, c.index), c.expected);
      if (c.expected < 0) ExpectError(kBadIndex, "Bad item index");
      EXPECT_EQ(Sources(), c.sources_after);
    }
  }
}

// Later items move down by one, so after m1 is gone index 2 means m3. Unlike insertion, removal
// gives a negative index no special meaning, and an index equal to the count is refused.
TEST_F(EditingTest, RemoveItemClosesTheGapAndRefusesBadIndexes) {
  AddItems(4);
  ASSERT_TRUE(timeline_->RemoveItem(1));
  EXPECT_EQ(Sources(), "m0,m2,m3");
  ASSERT_TRUE(timeline_->RemoveItem(2));
  EXPECT_EQ(Sources(), "m0,m2");
  for (int32_t bad : {-1, 2, 3, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(bad);
    testhost::ClearError();
    EXPECT_FALSE(timeline_->RemoveItem(bad));
    ExpectError(kBadIndex, "Bad item index");
    EXPECT_EQ(Sources(), "m0,m2");
  }
  // The same index twice empties the list, because m2 moves to 0 once m0 is gone. After that even
  // index 0 is out of range.
  ASSERT_TRUE(timeline_->RemoveItem(0));
  ASSERT_TRUE(timeline_->RemoveItem(0));
  EXPECT_EQ(timeline_->GetItemCount(), 0);
  EXPECT_FALSE(timeline_->RemoveItem(0));

  AddItems(3);
  timeline_->RemoveAllItems();
  EXPECT_EQ(timeline_->GetItemCount(), 0);
}

// Every slot taking an item index refuses one out of range with its own
// failure value and leaves the item as it was.
TEST_F(EditingTest, ItemIndexedSlotsRefuseBadIndexesWithTheirFailureValue) {
  // Two items make 2 the first index past the end. Item 1 gets settings that can be recognised
  // later, so a refused call that fell through to the last item would show in the checks at the
  // end.
  AddItems(2);
  ASSERT_TRUE(timeline_->SetItemSoundScale(1, 0.5));
  ASSERT_TRUE(timeline_->SetItemDeinterlace(1, 4));
  ASSERT_TRUE(timeline_->SetItemAudioFade(1, 11, 22));

  // Effect parameters are two parallel lists, names and values, each ended by a null pointer.
  const char* names[] = {"n", nullptr};
  const char* values[] = {"v", nullptr};
  WatermarkInfo mark{};
  OrgInfo org{};
  ItemInfo out{};
  int32_t fade_in = 0, fade_out = 0;
  struct Slot {
    const char* name;
    // What counts as failure depends on the slot: false, -1 for an insertion or
    // GetItemDeinterlace, 0 for a count, 0.0 for the sound scale. A count of 0 is also a valid
    // answer, so the recorded error is what tells the two apart.
    std::function<bool(int32_t)> answers_failure;  // called with the bad index
  };
  ISimpleEditTimeLine* t = timeline_;
  // Several of these calls also name effect or watermark 0, which neither item has. Expecting the
  // item message for them shows that the item index is judged before anything inside the item.
  const std::vector<Slot> slots = {
      {"SetItemReplaceAudio", [&](int32_t i) { return !t->SetItemReplaceAudio(i, "a.wav", "imp", true); }},
      {"SetItemTrim", [&](int32_t i) { return !t->SetItemTrim(i, 1, 2); }},
      {"SetItemCrop", [&](int32_t i) { return !t->SetItemCrop(i, 1, 2, 3, 4); }},
      {"GetItemInfo", [&](int32_t i) { return !t->GetItemInfo(i, &out); }},
      {"SetItemSoundScale", [&](int32_t i) { return !t->SetItemSoundScale(i, 2.0); }},
      {"GetItemSoundScale", [&](int32_t i) { return t->GetItemSoundScale(i) == 0.0; }},
      {"SetItemDeinterlace", [&](int32_t i) { return !t->SetItemDeinterlace(i, 1); }},
      {"GetItemDeinterlace", [&](int32_t i) { return t->GetItemDeinterlace(i) == -1; }},
      {"GetItemVideoEffectCount", [&](int32_t i) { return t->GetItemVideoEffectCount(i) == 0; }},
      {"InsertItemVideoEffect", [&](int32_t i) { return t->InsertItemVideoEffect(i, 0, "fx", names, values) == -1; }},
      {"RemoveItemVideoEffect", [&](int32_t i) { return !t->RemoveItemVideoEffect(i, 0); }},
      {"GetItemWatermarkCount", [&](int32_t i) { return t->GetItemWatermarkCount(i) == 0; }},
      {"InsertItemWatermark", [&](int32_t i) { return t->InsertItemWatermark(i, 0, "logo.png", "", &mark) == -1; }},
      {"RemoveItemWatermark", [&](int32_t i) { return !t->RemoveItemWatermark(i, 0); }},
      {"GetItemWatermarkEffectCount", [&](int32_t i) { return t->GetItemWatermarkEffectCount(i, 0) == 0; }},
      {"InsertItemWatermarkEffect",
       [&](int32_t i) { return t->InsertItemWatermarkEffect(i, 0, 0, 0, 10, "fx", names, values) == -1; }},
      {"RemoveItemWatermarkEffect", [&](int32_t i) { return !t->RemoveItemWatermarkEffect(i, 0, 0); }},
      {"SetItemAudioFade", [&](int32_t i) { return !t->SetItemAudioFade(i, 1, 2); }},
      {"GetItemAudioFade", [&](int32_t i) { return !t->GetItemAudioFade(i, &fade_in, &fade_out); }},
      {"InsertItemVideoEffectEx",
       [&](int32_t i) { return t->InsertItemVideoEffectEx(i, 0, 0, 10, "fx", names, values) == -1; }},
      {"SetItemOrgInfo", [&](int32_t i) { return !t->SetItemOrgInfo(i, &org); }},
  };
  for (const Slot& slot : slots) {
    // -1 and 2 lie just outside the valid range of 0 to 1. Here -1 is an error, though InsertItem
    // takes it as a request to append.
    for (int32_t bad : {-1, 2, INT32_MIN, INT32_MAX}) {
      SCOPED_TRACE(std::string(slot.name) + " index " + std::to_string(bad));
      testhost::ClearError();
      EXPECT_TRUE(slot.answers_failure(bad));
      ExpectError(kBadIndex, "Bad item index");
    }
  }
  // Every call in the table was refused, so the sources, the settings made on item 1 and the empty
  // effect and watermark lists must all be as they were before the loop.
  EXPECT_EQ(Sources(), "m0,m1");
  EXPECT_EQ(timeline_->GetItemSoundScale(1), 0.5);
  EXPECT_EQ(timeline_->GetItemDeinterlace(1), 4);
  ASSERT_TRUE(timeline_->GetItemAudioFade(1, &fade_in, &fade_out));
  EXPECT_EQ(fade_in, 11);
  EXPECT_EQ(fade_out, 22);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(timeline_->GetItemVideoEffectCount(i), 0);
    EXPECT_EQ(timeline_->GetItemWatermarkCount(i), 0);
  }
}

// --- the order of checks ------------------------------------------------------

TEST_F(EditingTest, ChecksAreMadeInTheirFixedOrder) {
  // One item with one watermark and no effects: item 1, watermark 1 and effect 0 are then the
  // first bad index at each level.
  AddItems(1);
  WatermarkInfo mark{};
  ASSERT_EQ(timeline_->InsertItemWatermark(0, 0, "logo.png", nullptr, &mark), 0);
  // A valid record whose source is null, to tell a missing source from a missing record. Both
  // answer the same error.
  ItemInfo no_source{};
  OrgInfo org{};
  ISimpleEditTimeLine* t = timeline_;
  struct Case {
    const char* what;
    std::function<bool()> answers_failure;
    int32_t code;
    const char* message;
  };
  // Where a call has several bad arguments, the error tells which was looked at first. The order
  // is item index, then watermark index, then pointers; SetItemOrgInfo is the exception and checks
  // its record before the index. Effect and watermark indexes are unsigned, so a caller's -1
  // arrives as UINT32_MAX and is simply out of range.
  const std::vector<Case> cases = {
      {"SetItemOrgInfo null record, bad index", [&] { return !t->SetItemOrgInfo(5, nullptr); }, kBadPointer,
       "Bad pointer"},
      {"SetItemOrgInfo record, bad index", [&] { return !t->SetItemOrgInfo(5, &org); }, kBadIndex, "Bad item index"},
      {"InsertItemEx bad index, null record", [&] { return t->InsertItemEx(2, nullptr) == -1; }, kBadIndex,
       "Bad item index"},
      {"InsertItemEx null record", [&] { return t->InsertItemEx(0, nullptr) == -1; }, kBadPointer, "Bad pointer"},
      {"InsertItemEx null source", [&] { return t->InsertItemEx(0, &no_source) == -1; }, kBadPointer,
       "Bad pointer"},
      {"InsertItem bad index, null source", [&] { return t->InsertItem(2, nullptr, nullptr, 0, -1) == -1; },
       kBadIndex, "Bad item index"},
      {"InsertItem null source", [&] { return t->InsertItem(0, nullptr, nullptr, 0, -1) == -1; }, kBadPointer,
       "Bad pointer"},
      {"GetItemInfo bad index, null out", [&] { return !t->GetItemInfo(1, nullptr); }, kBadIndex, "Bad item index"},
      {"GetItemInfo null out", [&] { return !t->GetItemInfo(0, nullptr); }, kBadPointer, "Bad pointer"},
      {"InsertItemVideoEffectEx bad index, null name",
       [&] { return t->InsertItemVideoEffectEx(1, 0, 0, -1, nullptr, nullptr, nullptr) == -1; }, kBadIndex,
       "Bad item index"},
      {"InsertItemVideoEffectEx null name",
       [&] { return t->InsertItemVideoEffectEx(0, 0, 0, -1, nullptr, nullptr, nullptr) == -1; }, kBadPointer,
       "Bad pointer"},
      {"InsertItemVideoEffect null name",
       [&] { return t->InsertItemVideoEffect(0, 0, nullptr, nullptr, nullptr) == -1; }, kBadPointer, "Bad pointer"},
      {"RemoveItemVideoEffect bad effect", [&] { return !t->RemoveItemVideoEffect(0, 0); }, kBadIndex,
       "Bad item video effect index"},
      {"InsertItemWatermark bad index, nulls",
       [&] { return t->InsertItemWatermark(1, 0, nullptr, nullptr, nullptr) == -1; }, kBadIndex, "Bad item index"},
      {"InsertItemWatermark null source, null record",
       [&] { return t->InsertItemWatermark(0, 0, nullptr, nullptr, nullptr) == -1; }, kBadPointer, "Bad pointer"},
      {"InsertItemWatermark null record", [&] { return t->InsertItemWatermark(0, 0, "a.png", "t", nullptr) == -1; },
       kBadPointer, "Bad pointer"},
      {"RemoveItemWatermark bad watermark", [&] { return !t->RemoveItemWatermark(0, 1); }, kBadIndex,
       "Bad item watermark index"},
      {"GetItemWatermarkEffectCount bad watermark", [&] { return t->GetItemWatermarkEffectCount(0, 1) == 0; },
       kBadIndex, "Bad item watermark index"},
      {"InsertItemWatermarkEffect bad index, bad watermark, null name",
       [&] { return t->InsertItemWatermarkEffect(1, 9, 0, 0, 0, nullptr, nullptr, nullptr) == -1; }, kBadIndex,
       "Bad item index"},
      {"InsertItemWatermarkEffect bad watermark, null name",
       [&] { return t->InsertItemWatermarkEffect(0, 9, 0, 0, 0, nullptr, nullptr, nullptr) == -1; }, kBadIndex,
       "Bad item watermark index"},
      {"InsertItemWatermarkEffect null name",
       [&] { return t->InsertItemWatermarkEffect(0, 0, 0, 0, 0, nullptr, nullptr, nullptr) == -1; }, kBadPointer,
       "Bad pointer"},
      {"RemoveItemWatermarkEffect bad index, bad watermark", [&] { return !t->RemoveItemWatermarkEffect(1, 9, 9); },
       kBadIndex, "Bad item index"},
      {"RemoveItemWatermarkEffect bad watermark, bad effect", [&] { return !t->RemoveItemWatermarkEffect(0, 9, 9); },
       kBadIndex, "Bad item watermark index"},
      {"RemoveItemWatermarkEffect bad effect", [&] { return !t->RemoveItemWatermarkEffect(0, 0, 0); }, kBadIndex,
       "Bad item watermark effect index"},
      {"RemoveItemWatermarkEffect negative effect", [&] { return !t->RemoveItemWatermarkEffect(0, 0, UINT32_MAX); },
       kBadIndex, "Bad item watermark effect index"},
      {"RemoveItemWatermark negative watermark", [&] { return !t->RemoveItemWatermark(0, UINT32_MAX); }, kBadIndex,
       "Bad item watermark index"},
  };
  // All cases share one timeline, so each relies on the refused calls before it having changed
  // nothing. The error is cleared every time, or one left by the previous case could pass for this
  // one's.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testhost::ClearError();
    EXPECT_TRUE(c.answers_failure());
    ExpectError(c.code, c.message);
  }
  // The counts are those of the setup: the one watermark inserted at the start and no effects.
  EXPECT_EQ(Sources(), "m0");
  EXPECT_EQ(timeline_->GetItemVideoEffectCount(0), 0);
  EXPECT_EQ(timeline_->GetItemWatermarkCount(0), 1);
  EXPECT_EQ(timeline_->GetItemWatermarkEffectCount(0, 0), 0);
}

// With no effects even 0 is out of range. The empty list is the delicate case: in unsigned
// arithmetic a count of 0 less 1 wraps to UINT32_MAX, so a check against "count - 1" would let
// every index through. Insertion differs, as it turns a position past the end into an append.
TEST_F(EditingTest, RemovingAnEffectFromAnItemWithoutEffectsFailsForEveryIndex) {
  AddItems(1);
  for (uint32_t effect : {0u, 1u, 1000u, UINT32_MAX}) {
    SCOPED_TRACE(effect);
    testhost::ClearError();
    EXPECT_FALSE(timeline_->RemoveItemVideoEffect(0, effect));
    ExpectError(kBadIndex, "Bad item video effect index");
  }
}

// --- settings -------------------------------------------------------------------

TEST_F(EditingTest, SetModeKeepsTheModeWhenRefused) {
  // Starts from 2, not 0, so that a refusal which reset the mode instead of keeping it would be
  // noticed.
  ASSERT_TRUE(timeline_->SetMode(2));
  for (int32_t bad : {3, -1, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(bad);
    testhost::ClearError();
    EXPECT_FALSE(timeline_->SetMode(bad));
    ExpectError(kBadSetting, "Bad timeline mode");
    EXPECT_EQ(timeline_->GetMode(), 2);
  }
  for (int32_t good : {0, 1, 2}) {
    EXPECT_TRUE(timeline_->SetMode(good));
    EXPECT_EQ(timeline_->GetMode(), good);
  }
}

// Both ends of the range are valid: 0.0 and 160.0 are stored, while 160.0000001 and -0.5 are
// refused and the earlier rate stays.
TEST_F(EditingTest, SetFrameRateAcceptsZeroToOneHundredSixtyOnly) {
  // -99.0 lies outside the accepted range, so an output that was never written cannot pass for a
  // stored rate. The lambda returns a value, which is why it uses EXPECT_TRUE: ASSERT_TRUE works
  // only in functions returning void.
  auto stored_fps = [this] {
    double fps = -99.0;
    EXPECT_TRUE(timeline_->GetVideoFormat(nullptr, nullptr, nullptr, &fps));
    return fps;
  };
  ASSERT_TRUE(timeline_->SetFrameRate(25.0));
  // NaN compares false with everything, so a test for "below 0 or above 160" would let it in. The
  // range check has to accept what lies inside the range, not reject what lies outside.
  for (double bad : {160.5, 160.0000001, -0.5, std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    testhost::ClearError();
    EXPECT_FALSE(timeline_->SetFrameRate(bad));
    ExpectError(kBadSetting, "Bad frame rate");
    EXPECT_EQ(stored_fps(), 25.0);
  }
  // The comparison is exact, so the rate must be kept as the double it was given; 29.97 may not be
  // rounded or turned into a fraction before it is read back.
  for (double good : {0.0, 160.0, 29.97}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(timeline_->SetFrameRate(good));
    EXPECT_EQ(stored_fps(), good);
  }
}

// Only a failure writes the error record. Callers therefore have to judge a call by its return
// value, since the last error may belong to a much earlier one.
TEST_F(EditingTest, SuccessLeavesAnEarlierErrorInPlace) {
  AddItems(1);
  testhost::SetError(10021017, "earlier");
  EXPECT_TRUE(timeline_->SetMode(1));
  EXPECT_TRUE(timeline_->SetFrameRate(30.0));
  EXPECT_TRUE(timeline_->SetItemTrim(0, 1, 2));
  // A negative index appends, so the new item lands at 1, behind the one already there.
  EXPECT_EQ(timeline_->InsertItem(-1, "b", nullptr, 0, -1), 1);
  EXPECT_EQ(testhost::LastError().code, 10021017);
  EXPECT_EQ(testhost::LastError().message, "earlier");
}

TEST_F(EditingTest, FormatsAreStoredAsGivenAndReadBackThroughNullableOutputs) {
  // The starting values differ from the expected defaults (pix_fmt 0 against -1, littlendian false
  // against true), so an output the call left unwritten would fail the checks.
  int32_t width = -1, height = -1, pix_fmt = 0, samplerate = -1, channels = -1, sampleformat = -1;
  double fps = -1.0;
  bool littlendian = false;
  ASSERT_TRUE(timeline_->GetVideoFormat(&width, &height, &pix_fmt, &fps));
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  EXPECT_EQ(pix_fmt, -1);
  EXPECT_EQ(fps, 0.0);
  ASSERT_TRUE(timeline_->GetAudioFormat(&samplerate, &channels, &littlendian, &sampleformat));
  EXPECT_EQ(samplerate, 0);
  EXPECT_EQ(channels, 0);
  EXPECT_TRUE(littlendian);
  EXPECT_EQ(sampleformat, 0);

  // 65535 is the largest value 16 bits hold. It must come back as 65535; read as a signed 16-bit
  // number it would be -1.
  EXPECT_TRUE(timeline_->SetVideoFormat(65535, 1, 7));
  EXPECT_TRUE(timeline_->SetAudioFormat(65535, 6, false, 3));
  // The outputs are split over two calls, so a null for one must not keep the others from being
  // written.
  ASSERT_TRUE(timeline_->GetVideoFormat(&width, nullptr, &pix_fmt, nullptr));
  ASSERT_TRUE(timeline_->GetVideoFormat(nullptr, &height, nullptr, nullptr));
  EXPECT_EQ(width, 65535);  // zero-extended
  EXPECT_EQ(height, 1);
  EXPECT_EQ(pix_fmt, 7);
  ASSERT_TRUE(timeline_->GetAudioFormat(&samplerate, nullptr, &littlendian, nullptr));
  ASSERT_TRUE(timeline_->GetAudioFormat(nullptr, &channels, nullptr, &sampleformat));
  EXPECT_EQ(samplerate, 65535);
  EXPECT_EQ(channels, 6);
  EXPECT_FALSE(littlendian);
  EXPECT_EQ(sampleformat, 3);
}

// --- item records -------------------------------------------------------------

TEST_F(EditingTest, GetItemInfoGivesNullForEmptyTextsAndSixteenBitCrops) {
  // An empty source is accepted; only a null one is refused.
  ASSERT_EQ(timeline_->InsertItem(-1, "", nullptr, 5, 9), 0);
  ItemInfo info{};
  // Stale pointers show that the call writes null for texts the item does not have, and does not
  // merely leave the members untouched. The source is the exception: when empty it comes back as
  // an empty string, not null.
  info.source_importer = info.replace_audio_source = info.replace_audio_importer = "stale";
  ASSERT_TRUE(timeline_->GetItemInfo(0, &info));
  ASSERT_NE(info.source, nullptr);
  EXPECT_STREQ(info.source, "");
  EXPECT_EQ(info.source_importer, nullptr);
  EXPECT_EQ(info.replace_audio_source, nullptr);
  EXPECT_EQ(info.replace_audio_importer, nullptr);
  EXPECT_EQ(info.replace_audio_loop, 0);
  EXPECT_EQ(info.trim_start, 5);
  EXPECT_EQ(info.trim_end, 9);
  EXPECT_EQ(info.crop_left, 0);

  ItemInfo in{};
  in.source = "clip.avi";
  in.source_importer = "ffimp";
  in.replace_audio_source = "music.wav";
  in.replace_audio_importer = "";
  // Kept as a truth value: 7 goes in, 1 comes out.
  in.replace_audio_loop = 7;
  in.trim_start = -3;
  in.trim_end = -1;
  // Crops keep their low 16 bits: 65536 + 5 becomes 5, 0x1FFFF becomes 0xFFFF, and -1 becomes
  // 65535, which is read back as a positive number. Nothing is refused or clamped.
  in.crop_left = 65536 + 5;
  in.crop_top = 0x1FFFF;
  in.crop_right = -1;
  in.crop_bottom = 65535;
  // Goes in at 0, ahead of the item with the empty source, so the calls below all mean this one.
  ASSERT_EQ(timeline_->InsertItemEx(0, &in), 0);
  ItemInfo out{};
  ASSERT_TRUE(timeline_->GetItemInfo(0, &out));
  EXPECT_STREQ(out.source, "clip.avi");
  EXPECT_STREQ(out.source_importer, "ffimp");
  EXPECT_STREQ(out.replace_audio_source, "music.wav");
  EXPECT_EQ(out.replace_audio_importer, nullptr);
  EXPECT_EQ(out.replace_audio_loop, 1);
  EXPECT_EQ(out.trim_start, -3);
  EXPECT_EQ(out.trim_end, -1);
  EXPECT_EQ(out.crop_left, 5);
  EXPECT_EQ(out.crop_top, 0xFFFF);
  EXPECT_EQ(out.crop_right, 0xFFFF);
  EXPECT_EQ(out.crop_bottom, 65535);

  // The item's own storage, not the caller's strings.
  EXPECT_NE(out.source, in.source);

  // A null source clears the stored music.wav, while the importer is stored all the same: the two
  // texts do not depend on each other.
  ASSERT_TRUE(timeline_->SetItemReplaceAudio(0, nullptr, "imp", false));
  ASSERT_TRUE(timeline_->SetItemCrop(0, 1, 2, 65535, 4));
  ASSERT_TRUE(timeline_->SetItemTrim(0, 700, 100));  // order not checked
  ASSERT_TRUE(timeline_->GetItemInfo(0, &out));
  EXPECT_EQ(out.replace_audio_source, nullptr);
  EXPECT_STREQ(out.replace_audio_importer, "imp");
  EXPECT_EQ(out.replace_audio_loop, 0);
  EXPECT_EQ(out.crop_left, 1);
  EXPECT_EQ(out.crop_top, 2);
  EXPECT_EQ(out.crop_right, 65535);
  EXPECT_EQ(out.crop_bottom, 4);
  EXPECT_EQ(out.trim_start, 700);
  EXPECT_EQ(out.trim_end, 100);
}

// --- effects and watermarks -------------------------------------------------

struct ClampCase {
  // Unsigned, so there is no negative position as there is for items; expected is the position the
  // insertion answers.
  uint32_t position;
  int32_t expected;
};
// On a list of two.
const ClampCase kClampCases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {1000, 2}, {UINT32_MAX, 2}, {0x80000000u, 2}};

// Effects and watermarks are more lenient than items: a position past the end appends, where
// InsertItem refuses it. All four insertions run through the same table.
TEST_F(EditingTest, EffectAndWatermarkPositionsPastTheEndAppend) {
  const char* names[] = {"k", nullptr};
  const char* values[] = {"v", nullptr};
  WatermarkInfo mark{};
  ISimpleEditTimeLine* t = timeline_;
  struct List {
    const char* name;
    // Answers the position taken; count reads the length of the same list.
    std::function<int32_t(uint32_t)> insert;
    std::function<int32_t()> count;
  };
  // Watermark effects go to watermark 0 of item 0.
  const std::vector<List> lists = {
      {"InsertItemVideoEffectEx", [&](uint32_t p) { return t->InsertItemVideoEffectEx(0, p, 0, 100, "fx", names, values); },
       [&] { return t->GetItemVideoEffectCount(0); }},
      {"InsertItemVideoEffect", [&](uint32_t p) { return t->InsertItemVideoEffect(0, p, "fx", nullptr, nullptr); },
       [&] { return t->GetItemVideoEffectCount(0); }},
      {"InsertItemWatermark", [&](uint32_t p) { return t->InsertItemWatermark(0, p, "logo.png", nullptr, &mark); },
       [&] { return t->GetItemWatermarkCount(0); }},
      {"InsertItemWatermarkEffect",
       [&](uint32_t p) { return t->InsertItemWatermarkEffect(0, 0, p, 0, -2, "fade", names, values); },
       [&] { return t->GetItemWatermarkEffectCount(0, 0); }},
  };
  for (const List& list : lists) {
    for (const ClampCase& c : kClampCases) {
      SCOPED_TRACE(std::string(list.name) + " position " + std::to_string(c.position));
      // Removing the items drops their effects and watermarks too, so every case begins with empty
      // lists on a new item 0.
      timeline_->RemoveAllItems();
      AddItems(1);
      // Turned into a std::string so that the text is compared and not the pointers. Only this
      // list needs a watermark to hold its effects; with an extra one in the InsertItemWatermark
      // case the final count would be 4, not 3.
      if (list.name == std::string("InsertItemWatermarkEffect")) {
        ASSERT_EQ(timeline_->InsertItemWatermark(0, 0, "base.png", nullptr, &mark), 0);
      }
      // Builds the list of two the table assumes. Both insertions are at a position equal to the
      // count, 0 on an empty list and 1 on a list of one, which is the plain append.
      ASSERT_EQ(list.insert(0), 0);
      ASSERT_EQ(list.insert(1), 1);
      EXPECT_EQ(list.insert(c.position), c.expected);
      EXPECT_EQ(list.count(), 3);
    }
  }
}

// UINT32_MAX serves as "at the end" throughout, and the answers 0, 1, 2 confirm that each entry
// went behind the one before.
TEST_F(EditingTest, EffectsAndWatermarksAreRemovedOneByOne) {
  AddItems(1);
  WatermarkInfo mark{};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(timeline_->InsertItemVideoEffect(0, UINT32_MAX, "fx", nullptr, nullptr), i);
    ASSERT_EQ(timeline_->InsertItemWatermark(0, UINT32_MAX, "logo.png", nullptr, &mark), i);
  }
  // All three effects go to watermark 1, so that it can be told from its neighbours once positions
  // shift.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(timeline_->InsertItemWatermarkEffect(0, 1, UINT32_MAX, 0, 10, "fx", nullptr, nullptr), i);
  // Index 2 is the last of three. The same call again fails, because 2 is now equal to the count,
  // and the two remaining effects stay.
  EXPECT_TRUE(timeline_->RemoveItemVideoEffect(0, 2));
  EXPECT_FALSE(timeline_->RemoveItemVideoEffect(0, 2));
  EXPECT_EQ(timeline_->GetItemVideoEffectCount(0), 2);

  // Removing from watermark 1 leaves watermark 0's own list alone, which was empty from the start.
  EXPECT_TRUE(timeline_->RemoveItemWatermarkEffect(0, 1, 0));
  EXPECT_EQ(timeline_->GetItemWatermarkEffectCount(0, 1), 2);
  EXPECT_EQ(timeline_->GetItemWatermarkEffectCount(0, 0), 0);

  // Removing watermark 0 moves the one with effects to position 0.
  EXPECT_TRUE(timeline_->RemoveItemWatermark(0, 0));
  // Effects travel with their watermark: the former watermark 1 answers its two effects at
  // position 0, and the former watermark 2, now at 1, has none.
  EXPECT_EQ(timeline_->GetItemWatermarkCount(0), 2);
  EXPECT_EQ(timeline_->GetItemWatermarkEffectCount(0, 0), 2);
  EXPECT_EQ(timeline_->GetItemWatermarkEffectCount(0, 1), 0);
}

}  // namespace
}  // namespace timelinetest
