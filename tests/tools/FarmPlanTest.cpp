// Frame slots of a range, the cuts of a plan, the plan as JSON, and the
// command lines the runners are given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/farm/ParallelRunner.h"
#include "tools/farm/Plan.h"
#include "tools/farm/SlurmScript.h"
#include "tools/seix/FrameRange.h"
#include "tools/seix/Session.h"

namespace seix {
namespace {

// Checks the arithmetic between milliseconds and frame slots, and the farm plans that rest on it.
// Workers are given ranges in milliseconds while a plan counts in frames, so the tests convert
// back and forth to show that neighbouring segments neither share nor lose a slot. The
// FarmPlanFile fixture writes a small project and makes plans from it, which are then written as
// JSON and read back, turned into a Slurm script, and turned into arguments and a job list for GNU
// parallel. The expected texts in those tests follow from the frame rate, duration and segment
// count given to Make.
TEST(FrameRange, SlotsBeginInsideTheRange) {
  struct Case {
    int64_t ms;
    SlotRate rate;
    int64_t first;
  } cases[] = {
      {0, {25, 1}, 0},         {1, {25, 1}, 1},        {40, {25, 1}, 1},        {41, {25, 1}, 2},
      {33, {30, 1}, 1},        {34, {30, 1}, 2},       {1001, {30000, 1001}, 30}, {1000, {30000, 1001}, 30},
      {999, {30000, 1001}, 30}, {125, {24, 1}, 3},     {3600000, {25, 1}, 90000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ms) + " ms at " + std::to_string(c.rate.num) + "/" + std::to_string(c.rate.den));
    // Slot k begins at k * 1000 * den / num ms, and the answer is the first k at or after the
    // given time, which means rounding up. At 25 fps, 40 ms is exactly slot 1, while 41 ms is
    // already past it and gives 2.
    EXPECT_EQ(FirstSlotFrom(c.ms, c.rate), c.first);
  }
}

TEST(FrameRange, SeekLandsHalfAPeriodAheadOfTheSlotAndAfterTheOneBefore) {
  struct Case {
    int64_t slot;
    SlotRate rate;
    int64_t ms;
  } cases[] = {
      {0, {25, 1}, 0}, {1, {25, 1}, 20}, {50, {25, 1}, 1980}, {1, {30, 1}, 16}, {30, {30000, 1001}, 984}, {2, {50, 1}, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.slot) + " at " + std::to_string(c.rate.num) + "/" + std::to_string(c.rate.den));
    // The expected time is (slot - 0.5) periods, cut to a whole millisecond, and 0 for slot 0. For
    // slot 1 at 30 fps that is 16.67, so 16. Staying half a period away from both neighbours keeps
    // the rounding from reaching the wrong slot.
    const int64_t ms = SlotSeekMs(c.slot, c.rate);
    EXPECT_EQ(ms, c.ms);
    // Wherever it lands, the seek's first slot is this one.
    if (c.slot > 0) {
      EXPECT_EQ(FirstSlotFrom(ms, c.rate), c.slot);
    }
  }
}

TEST(FrameRange, WholeMillisecondSlots) {
  const struct {
    SlotRate rate;
    // The smallest number of slots that lasts a whole number of milliseconds, num / gcd(num, 1000
    // * den). At 30 fps the gcd of 30 and 1000 is 10, so every third slot qualifies: slot 3 begins
    // at exactly 100 ms. At 30000/1001 it takes 30 slots, 1001 ms.
    int64_t step;
  } cases[] = {{{25, 1}, 1}, {{50, 1}, 1}, {{30, 1}, 3}, {{24, 1}, 3}, {{30000, 1001}, 30}, {{24000, 1001}, 24}, {{60000, 1001}, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate.num) + "/" + std::to_string(c.rate.den));
    EXPECT_EQ(WholeMsSlotStep(c.rate), c.step);
    // That slot's beginning is a whole millisecond: (step * 1000 * den) % num == 0.
    EXPECT_EQ(c.step * 1000 * c.rate.den % c.rate.num, 0);
  }
}

TEST(FrameRange, ReadsRangesAndRefusesBadOnes) {
  const struct {
    const char* text;
    bool ok;
    int32_t start;
    int32_t end;  // -1 = to the end
  } cases[] = {
      {"0:2000", true, 0, 2000},        {"2s:4.5s", true, 2000, 4500}, {"1500:end", true, 1500, -1},
      {":3000", true, 0, 3000},         {"00:00:01.000:00:00:02.500", true, 1000, 2500},
      {"1:02..1:03", true, 62000, 63000}, {"3000:3000", false, 0, 0}, {"4000:3000", false, 0, 0},
      {"-5:10", false, 0, 0},           {"fast", false, 0, 0},         {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    const std::optional<TimeRange> r = ParseTimeRange(c.text, &why);
    // Fatal on a mismatch, because the lines below dereference the result.
    ASSERT_EQ(r.has_value(), c.ok) << why;
    if (!c.ok) {
      // A refusal must also say why, since the empty optional by itself carries no reason.
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(r->start_ms, c.start);
    // An open end is a missing value in TimeRange; -1 is only this table's way of writing it.
    EXPECT_EQ(r->end_ms.value_or(-1), c.end);
    // Written back, it reads the same.
    const std::optional<TimeRange> again = ParseTimeRange(FormatTimeRange(*r), &why);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->start_ms, r->start_ms);
    EXPECT_EQ(again->end_ms, r->end_ms);
  }
}

TEST(FarmPlan, CutsAreEqualSharesOnTheStepAndNeverEmpty) {
  const struct {
    int64_t frames;
    int32_t segments;
    int64_t step;
    // The first frame of each segment, so the total is not listed. Shares are cut down to whole
    // frames (151 / 2 gives 75, leaving the longer piece last) and then moved to the nearest
    // multiple of step. Cuts that meet are merged: 40 frames in 4 on 30 start from 0, 10, 20 and
    // 30 and end as 0 and 30, so a plan may hold fewer segments than were asked for.
    std::vector<int64_t> cuts;
  } cases[] = {
      {150, 6, 1, {0, 25, 50, 75, 100, 125}},
      {151, 2, 1, {0, 75}},
      {100, 3, 30, {0, 30, 60}},  // 33 and 66 to the nearest multiple of 30
      {10, 20, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},  // more pieces than frames: one frame each
      {40, 4, 30, {0, 30}},       // cuts collapse onto the same multiple
      {5, 1, 1, {0}},
      {1, 6, 1, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames in " + std::to_string(c.segments) + " on " + std::to_string(c.step));
    EXPECT_EQ(farm::CutPoints(c.frames, c.segments, c.step), c.cuts);
  }
}

// Gives each test its own temporary folder with a project file in it. The file has to exist on
// disk because a plan's id depends on its contents.
class FarmPlanFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, as mkdtemp replaces the X's in place with the name it has chosen.
    char pattern[] = "/tmp/seixplan.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    project_ = dir_ + "/p.seix";
    // The unnamed stream closes at the end of the statement, so the text is on disk before a plan
    // is made from it.
    std::ofstream(project_) << "<seix><timeline fps='25'/></seix>\n";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  farm::Plan Make(int32_t segments, int64_t duration_ms, SlotRate rate = {25, 1}, bool sound = true) {
    farm::PlanRequest r;
    r.project = project_;
    r.rate = rate;
    r.duration_ms = duration_ms;
    r.sound = sound;
    r.segments = segments;
    r.work = dir_ + "/work";
    r.seix = "/opt/seix/bin/seix";
    // The space in the second option is deliberate: it shows whether the commands built from the
    // plan quote it for the shell.
    r.render_options = {"--crf=0", "--preset=ultra fast"};
    return farm::MakePlan(r);
  }

  std::string dir_;
  std::string project_;
};

TEST_F(FarmPlanFile, SegmentsFollowOneAnotherAndTheirRangesHoldExactlyTheirSlots) {
  for (const SlotRate rate : {SlotRate{25, 1}, SlotRate{30000, 1001}, SlotRate{24, 1}}) {
    SCOPED_TRACE(std::to_string(rate.num) + "/" + std::to_string(rate.den));
    const farm::Plan plan = Make(7, 61000, rate);
    // Guards the rest of the test: with a single segment there would be no cut to check, and with
    // none back() would be undefined.
    ASSERT_GE(plan.segments.size(), 2u);
    int64_t next = 0;
    for (const farm::Segment& s : plan.segments) {
      EXPECT_EQ(s.first_frame, next);
      // The range is what a worker receives, so its milliseconds must lead back to the very slot
      // that the plan counts from.
      EXPECT_EQ(FirstSlotFrom(s.range.start_ms, rate), s.first_frame);
      if (s.end_frame) {
        EXPECT_EQ(FirstSlotFrom(*s.range.end_ms, rate), *s.end_frame);
        // Cuts lie on slots that begin at a whole millisecond, since a range cannot express any
        // other start exactly. At 30000/1001 that makes them multiples of 30.
        EXPECT_EQ(s.first_frame % WholeMsSlotStep(rate), 0);
        // Carried to the next round, where the following segment must start on this frame. That
        // rules out both gaps and overlaps.
        next = *s.end_frame;
      }
    }
    EXPECT_FALSE(plan.segments.back().end_frame.has_value());
    EXPECT_FALSE(plan.segments.back().range.end_ms.has_value());
  }
}

TEST_F(FarmPlanFile, TheIdFollowsTheProjectTheOptionsAndTheCuts) {
  const farm::Plan a = Make(4, 10000);
  // The same input gives the same id, so a plan made again names the same files. This has to run
  // before the project is edited below.
  EXPECT_EQ(Make(4, 10000).id, a.id);
  EXPECT_NE(Make(5, 10000).id, a.id);
  // An XML comment leaves the timeline as it was, yet the id must change: it follows the text of
  // the file and not just the edit described in it.
  std::ofstream(project_, std::ios::app) << "<!-- edited -->\n";
  EXPECT_NE(Make(4, 10000).id, a.id);
  // Names carry the id: another plan's files are not this plan's.
  for (const farm::Segment& s : a.segments) EXPECT_NE(s.name.find(a.id), std::string::npos);
  ASSERT_TRUE(a.sound.has_value());
  EXPECT_NE(a.sound->find(a.id), std::string::npos);
  EXPECT_FALSE(Make(4, 10000, {25, 1}, false).sound.has_value());
}

TEST_F(FarmPlanFile, JsonReadsBackAndCarriesEachWorkersCommand) {
  // 9 s at 25 fps are 225 frames, cut at 0, 75 and 150, so each segment lasts 3000 ms. The ranges
  // in the expected commands come from this.
  const farm::Plan plan = Make(3, 9000);
  const std::string json = farm::ToJson(plan);
  const farm::Plan back = farm::FromJson(json);
  EXPECT_EQ(back.id, plan.id);
  EXPECT_EQ(back.project, plan.project);
  EXPECT_EQ(back.render_options, plan.render_options);
  ASSERT_EQ(back.segments.size(), plan.segments.size());
  for (size_t i = 0; i < plan.segments.size(); ++i) {
    EXPECT_EQ(back.segments[i].name, plan.segments[i].name);
    EXPECT_EQ(back.segments[i].first_frame, plan.segments[i].first_frame);
    EXPECT_EQ(back.segments[i].end_frame, plan.segments[i].end_frame);
  }
  EXPECT_EQ(back.sound, plan.sound);
  // The segments are rendered without sound, and the option holding a space is quoted so that the
  // shell passes it on as one argument.
  EXPECT_NE(json.find("\"command\": \"/opt/seix/bin/seix render " + project_ + " --range=0:3000 --no-audio -o " +
                      plan.work + "/" + plan.segments[0].name + " --crf=0 '--preset=ultra fast'\""),
            std::string::npos)
      << json;
  // The sound is a single job over the whole timeline, not cut along with the pictures.
  EXPECT_NE(json.find("--range=0:end --no-video -o " + plan.work + "/" + *plan.sound), std::string::npos) << json;
}

TEST_F(FarmPlanFile, PlansThatDoNotHoldTogetherAreRefused) {
  const std::string good = farm::ToJson(Make(3, 9000));
  // Changes the first place where `from` stands in a good plan. If the text is not there the test
  // fails at once, so a change in the JSON's layout cannot quietly leave a case without its edit.
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const struct {
    const char* what;
    std::string text;
    // Part of the expected message. It ties each refusal to its own cause, so that a plan turned
    // down for some other reason does not pass. In the gap case segment 0 ends at 75 and the next
    // is made to start at 76, leaving frame 75 to nobody.
    const char* reason;
  } cases[] = {
      {"not JSON", "{", "not JSON"},
      {"another version", edited("\"seix_plan\": 1", "\"seix_plan\": 2"), "version"},
      {"a gap between segments", edited("\"first_frame\": 75", "\"first_frame\": 76"), "does not follow"},
      {"a name with a folder", edited("\"name\": \"segment-001", "\"name\": \"../segment-001"), "not a file name"},
      {"a missing field", edited("\"frame_rate\"", "\"frame_speed\""), "lacks a field"},
      {"no end", edited("\"end_frame\": null", "\"end_frame\": 300"), "does not run to the end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      farm::FromJson(c.text);
      // Reached only when FromJson did not throw.
      ADD_FAILURE() << "accepted";
    } catch (const ToolError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST_F(FarmPlanFile, SlurmScriptRunsOneTaskAJobAndTheJoinAfterTheWholeArray) {
  const farm::Plan plan = Make(3, 9000);
  farm::SlurmOptions o;
  o.script = dir_ + "/render.sbatch";
  o.plan_file = dir_ + "/plan.json";
  o.output = dir_ + "/out.mp4";
  o.partition = "render";
  const std::string script = farm::SlurmScript(plan, o);
  // The sound and three segments. Task 0 is the sound and task n is segment n - 1, so task 3
  // begins at 6000 ms; the array's indexes and the script's case labels have to agree on this.
  EXPECT_EQ(farm::SlurmTaskCount(plan), 4);
  EXPECT_NE(script.find("--array=0-3 --partition=render"), std::string::npos) << script;
  // $array stays a shell variable in the script, because the array's job id is known only once it
  // has been submitted. With afterok the join starts only if every task succeeded.
  EXPECT_NE(script.find("--dependency=afterok:\"$array\""), std::string::npos) << script;
  EXPECT_NE(script.find("0) command=(/opt/seix/bin/seix render " + project_ + " --range=0:end --no-video"), std::string::npos);
  EXPECT_NE(script.find("1) command=(/opt/seix/bin/seix render " + project_ + " --range=0:3000 --no-audio"), std::string::npos);
  EXPECT_NE(script.find("3) command=(/opt/seix/bin/seix render " + project_ + " --range=6000:end --no-audio"), std::string::npos);
  EXPECT_NE(script.find("exec /opt/seix/bin/seix join " + o.plan_file + " -o " + o.output + "\n"), std::string::npos);
  // With -y the join would replace an existing output, so the script must not carry it here, where
  // the options did not ask for it.
  EXPECT_EQ(script.find(" -y"), std::string::npos);
}

TEST_F(FarmPlanFile, ParallelGetsRetriesAJobLogAndWhereTheFilesGo) {
  const farm::Plan plan = Make(2, 4000);
  farm::ParallelOptions o;
  o.hosts = {"w1", "w2"};
  o.retries = 4;
  o.joblog = dir_ + "/jobs.log";
  // Looks for the strings side by side and in order. An option and its value are separate
  // arguments, and finding both somewhere in the list would not show that they belong together.
  auto has = [](const std::vector<std::string>& a, const std::vector<std::string>& run) {
    return std::search(a.begin(), a.end(), run.begin(), run.end()) != a.end();
  };
  // A null travel stands for folders that all workers share: nothing is sent, and so nothing may
  // be cleaned up afterwards.
  const std::vector<std::string> shared = farm::ParallelArguments(plan, o, "jobs.tsv", nullptr);
  EXPECT_TRUE(has(shared, {"--sshlogin", "w1,w2"}));
  EXPECT_TRUE(has(shared, {"--retries", "4"}));
  EXPECT_TRUE(has(shared, {"--joblog", o.joblog}));
  EXPECT_TRUE(has(shared, {"--workdir", "."}));
  EXPECT_TRUE(has(shared, {"::::", "jobs.tsv"}));
  EXPECT_FALSE(has(shared, {"--cleanup"}));

  farm::Travel travel;
  travel.root = dir_;
  travel.project = "edit/p.seix";
  // Paths relative to root, the project among them, as it has to reach the worker like its media.
  travel.files = {"edit/p.seix", "media/a.mp4"};
  const std::vector<std::string> sent = farm::ParallelArguments(plan, o, "jobs.tsv", &travel);
  // GNU parallel takes the part after /./ as the path below the remote work folder, so edit/ and
  // media/ keep their places and the project's relative paths still resolve there.
  EXPECT_TRUE(has(sent, {"--basefile", dir_ + "/./edit/p.seix"}));
  EXPECT_TRUE(has(sent, {"--basefile", dir_ + "/./media/a.mp4"}));
  EXPECT_TRUE(has(sent, {"--return", "{1}", "--cleanup"}));
  // The whole command is one argument, a template. {1}, {2} and {3} are filled from the columns of
  // the job list: output name, range and the switch that drops sound or pictures. The project is
  // named by its relative path here, as the worker runs inside its own copy of the tree.
  EXPECT_NE(std::find(sent.begin(), sent.end(), "/opt/seix/bin/seix render edit/p.seix {2} {3} -o {1} --crf=0 '--preset=ultra fast'"),
            sent.end());

  // The sound first, then every segment, each with the options that make it.
  EXPECT_EQ(farm::ParallelJobs(plan), *plan.sound + "\t--range=0:end\t--no-video\n" + plan.segments[0].name +
                                          "\t--range=0:2000\t--no-audio\n" + plan.segments[1].name +
                                          "\t--range=2000:end\t--no-audio\n");
}

}  // namespace
}  // namespace seix
