// Renders across machines, end to end: ranges of a project rendered apart,
// joined by copying and compared with the one-pass render frame for frame;
// GNU parallel on this machine and over ssh to a server the test starts on
// 127.0.0.1; a worker killed mid-segment; segments that are missing, short
// or mismatched; the Slurm script run task by task, and submitted to a
// one-node cluster the test starts on 127.0.0.1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/LoopbackSlurm.h"
#include "tests/tools/LoopbackSsh.h"
#include "tests/tools/ToolHarness.h"

namespace seixtest {
namespace {

// x264 without loss: decoded pictures equal whatever the cuts.
const char kLossless[] = "--crf 0 --preset ultrafast";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

// One line a decoded picture: its timestamp and the hash of its pixels.
std::vector<std::string> Pictures(const std::string& file) {
  std::vector<std::string> out;
  for (const std::string& l : Lines(Shell("ffmpeg -v error -i " + Q(file) + " -map 0:v -f framemd5 -").out)) {
    std::vector<std::string> f;
    std::istringstream fields(l);
    std::string x;
    while (std::getline(fields, x, ',')) f.push_back(x);
    if (f.size() == 6) out.push_back(f[2] + "|" + f[5]);
  }
  return out;
}

// One line a sound packet as stored: times, size and the hash of its bytes.
std::vector<std::string> SoundPackets(const std::string& file) {
  return Lines(Shell("ffmpeg -v error -i " + Q(file) + " -map 0:a -c copy -f framemd5 -").out);
}

// pts and duration of each picture packet, in decoding order.
std::vector<std::string> PictureTimes(const std::string& file) {
  return Lines(Shell("ffprobe -v error -select_streams v -show_entries packet=pts,duration -of csv=p=0 " + Q(file)).out);
}

class Farm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = MakeTempFolder();
    ASSERT_FALSE(root_.empty());
    const std::string m = root_ + "/media/";
    Shell("mkdir -p " + Q(m) + " " + Q(root_ + "/edit"));
    // Three clips: moving pictures with B-frames, a key frame a second, AAC.
    for (int i = 0; i < 3; ++i) {
      Ffmpeg("-f lavfi -i testsrc2=size=128x96:rate=25:duration=3 -f lavfi -i sine=f=" + std::to_string(300 + 150 * i) +
             ":r=48000:d=3 -ac 2 -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -c:a aac -shortest " +
             Q(m + "c" + std::to_string(i) + ".mp4"));
    }
    // The project sits in its own folder, its media one up: paths relative to it.
    project_ = root_ + "/edit/p.seix";
    const std::string p = Q(project_);
    ASSERT_EQ(Seix("new " + p + " --size 128x96 --fps 25 --pix-fmt 0 --rate 48000 --channels 2 --sample-format 3").status, 0);
    auto add = [&](const std::string& media, const std::string& options) {
      return Shell("cd " + Q(root_) + " && " + Q(SEIX_TOOL_PATH) + " add edit/p.seix " + media + " " + options).status;
    };
    ASSERT_EQ(add("media/c0.mp4", "--trim 400:2400 --fade 300:300 --volume 0.8"), 0);
    ASSERT_EQ(add("media/c1.mp4", "--trim 0:2000"), 0);
    ASSERT_EQ(add("media/c2.mp4", "--trim 1000:3000 --fade 500:0"), 0);
    ASSERT_NE(ReadFile(project_).find("source=\"../media/c2.mp4\""), std::string::npos) << ReadFile(project_);
    single_ = root_ + "/single.mp4";
    const Result r = Seix("render " + p + " -o " + Q(single_) + " " + kLossless + " -q");
    ASSERT_EQ(r.status, 0) << r.err;
    single_pictures_ = Pictures(single_);
    single_sound_ = SoundPackets(single_);
    ASSERT_EQ(single_pictures_.size(), 150u);  // 6 s at 25 fps
    ASSERT_FALSE(single_sound_.empty());
  }
  static void TearDownTestSuite() { Shell("rm -rf " + Q(root_)); }

  void SetUp() override {
    // A suite whose set-up failed would otherwise only skip its tests.
    ASSERT_EQ(single_pictures_.size(), 150u) << "the one-pass render of the suite was not made";
    dir_ = root_ + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Shell("mkdir -p " + Q(dir_));
    // GNU parallel's own state stays in the test's folder.
    setenv("PARALLEL_HOME", (dir_ + "/parallel-home").c_str(), 1);
    Shell("mkdir -p " + Q(dir_ + "/parallel-home"));
  }

  void ExpectExact(const std::string& out) {
    EXPECT_EQ(Pictures(out), single_pictures_);
    EXPECT_EQ(SoundPackets(out), single_sound_);
  }
  void ExpectNothingBeside(const std::string& folder) {
    for (const std::string& n : ListFolder(folder)) {
      EXPECT_EQ(n.find(".part-"), std::string::npos) << n;
      EXPECT_EQ(n.find("seix-farm-"), std::string::npos) << n;
    }
  }
  // Plans the project into `segments` in this test's work folder; the plan's path.
  std::string MakePlan(int segments, const std::string& options = kLossless) {
    const std::string plan = dir_ + "/plan.json";
    const Result r = Seix("plan " + Q(project_) + " --segments " + std::to_string(segments) + " -o " + Q(dir_ + "/out.mp4") +
                          " --work " + Q(dir_ + "/work") + " " + options + " > " + Q(plan));
    EXPECT_EQ(r.status, 0) << r.err;
    return plan;
  }
  // The workers' commands of a plan: the sound's first, then each segment's.
  std::vector<std::string> Commands(const std::string& plan) {
    return Lines(Shell("python3 -c " +
                       Q("import json,sys\np=json.load(open(sys.argv[1]))\n"
                         "print(p['sound']['command'])\n"
                         "for s in p['segments']: print(s['command'])") +
                       " " + Q(plan))
                     .out);
  }

  // A seix for workers whose first render of a job writing a file named
  // `name`... is killed once its output was begun in `folder`; every later
  // run is seix itself.
  std::string KilledOnce(const std::string& name, const std::string& folder) {
    const std::string wrapper = dir_ + "/seix-killed-once";
    const std::string mark = dir_ + "/killed";
    WriteFile(wrapper, "#!/bin/bash\n"
                       "for a in \"$@\"; do case \"$a\" in *" + name + "*) target=1 ;; esac; done\n"
                       "if [[ -n \"${target:-}\" ]] && mkdir " + Q(mark) + " 2>/dev/null; then\n"
                       "  " + Q(SEIX_TOOL_PATH) + " \"$@\" & pid=$!\n"
                       // Looked for every 2 ms within the shell (a glob, a read that times out):
                       // the segment is short, and a kill that comes late finds it done.
                       "  shopt -s nullglob dotglob; exec {tick}<> <(:)\n"
                       "  for i in $(seq 5000); do parts=(" + Q(folder) + "/." + name + "*.part-*); (( ${#parts[@]} )) && break;"
                       " read -rt 0.002 -u $tick; done\n"
                       "  kill -9 $pid; wait $pid; echo $? > " + Q(mark + "/status") + "; exit 1\n"
                       "fi\n"
                       "exec " + Q(SEIX_TOOL_PATH) + " \"$@\"\n");
    Shell("chmod +x " + Q(wrapper));
    return wrapper;
  }

  static std::string root_;
  static std::string project_;
  static std::string single_;
  static std::vector<std::string> single_pictures_;
  static std::vector<std::string> single_sound_;
  std::string dir_;
};
std::string Farm::root_;
std::string Farm::project_;
std::string Farm::single_;
std::vector<std::string> Farm::single_pictures_;
std::vector<std::string> Farm::single_sound_;

TEST_F(Farm, RangeRendersTheFramesWhoseSlotsBeginInsideStartingOnAKeyFrame) {
  const struct {
    const char* range;
    size_t first;
    size_t frames;
  } cases[] = {
      {"0:1000", 0, 25},   {"1000:2960", 25, 49},  {"2990:3010", 75, 1},  // slot 75 begins at 3000
      {"2.02s:2.5s", 51, 12}, {"5000:end", 125, 25}, {"1:end", 1, 149},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const std::string out = dir_ + "/range.mp4";
    const Result r = Seix("render " + Q(project_) + " --range " + c.range + " --no-audio -y -o " + Q(out) + " " + kLossless + " -q");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> got = Pictures(out);
    ASSERT_EQ(got.size(), c.frames);
    // The same pictures as those slots of the one-pass render; the times
    // count from the range's first slot.
    auto pixels = [](const std::string& line) { return line.substr(line.find('|')); };
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(pixels(got[i]), pixels(single_pictures_[c.first + i])) << "frame " << i;
    const std::vector<std::string> flags =
        Lines(Shell("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 " + Q(out)).out);
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags[0].substr(0, 1), "K");
  }
}

TEST_F(Farm, RangeWithSoundEndsWithItsPicturesAndBadRangesAreRefused) {
  const std::string out = dir_ + "/r.mp4";
  ASSERT_EQ(Seix("render " + Q(project_) + " --range 1s:3s -o " + Q(out) + " -q").status, 0);
  const std::vector<Stream> streams = Probe(out);
  EXPECT_EQ(Number(StreamOf(streams, "video"), "nb_read_frames"), 50);
  EXPECT_NEAR(Number(StreamOf(streams, "audio"), "duration"), 2.0, 0.001);

  const struct {
    const char* range;
    const char* says;
  } refused[] = {
      {"7000:8000", "not before the timeline's end"},
      {"3000:3000", "not a time after START"},
      {"3010:3030", "holds no frame start"},
      {"soon", "wants START:END"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.range);
    const Result r = Seix("render " + Q(project_) + " --range " + Q(c.range) + " -o " + Q(dir_ + "/bad.mp4"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir_ + "/bad.mp4"));
  }
}

TEST_F(Farm, ParallelOnThisMachineJoinsToTheOnePassRenderFrameForFrame) {
  const std::string out = dir_ + "/out.mp4";
  const Result r = Seix("render " + Q(project_) + " -o " + Q(out) + " --farm parallel --hosts :,: --segments 6 " + kLossless);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("6 segments and the sound on 2 worker(s)"), std::string::npos) << r.err;
  ExpectExact(out);
  ExpectNothingBeside(dir_);
}

TEST_F(Farm, ParallelOverSshWithASharedPathAndWithTransfer) {
  const std::string sshd = dir_ + "/sshd";
  Shell("mkdir -p " + Q(sshd));
  LoopbackSsh server(sshd, {"seix-w1", "seix-w2"});
  ASSERT_TRUE(server.ok()) << server.why();
  ASSERT_EQ(Shell(server.ssh_command() + " seix-w1 true").status, 0);
  {
    SCOPED_TRACE("shared");
    const std::string out = dir_ + "/shared.mp4";
    const Result r = Seix("render " + Q(project_) + " -o " + Q(out) + " --farm parallel --hosts seix-w1,seix-w2 --ssh " +
                          Q(server.ssh_command()) + " --shared --segments 6 " + kLossless);
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectExact(out);
  }
  {
    SCOPED_TRACE("transfer");
    const std::string out = dir_ + "/sent.mp4";
    const std::string remote = dir_ + "/remote";
    const Result r = Seix("render " + Q(project_) + " -o " + Q(out) + " --farm parallel --hosts seix-w1 --jobs-per-host 2 --ssh " +
                          Q(server.ssh_command()) + " --transfer --remote-dir " + Q(remote) + " --segments 6 " + kLossless);
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectExact(out);
    // The worker's copies of the project, the media and the segments are gone.
    EXPECT_TRUE(ListFolder(remote).empty());
  }
  ExpectNothingBeside(dir_);
}

TEST_F(Farm, LossyJoinHasTheOnePassFramesTimesAndSound) {
  const std::string one = dir_ + "/one.mp4";
  ASSERT_EQ(Seix("render " + Q(project_) + " -o " + Q(one) + " -q").status, 0);
  const std::string out = dir_ + "/out.mp4";
  const Result r = Seix("render " + Q(project_) + " -o " + Q(out) + " --farm parallel --hosts : --segments 4");
  ASSERT_EQ(r.status, 0) << r.err;
  // Every frame at the same time for as long; the decoding order within
  // each stretch is the encoder's own.
  std::vector<std::string> joined = PictureTimes(out), single = PictureTimes(one);
  EXPECT_EQ(joined.size(), 150u);
  std::sort(joined.begin(), joined.end());
  std::sort(single.begin(), single.end());
  EXPECT_EQ(joined, single);
  EXPECT_EQ(SoundPackets(out), SoundPackets(one));
}

TEST_F(Farm, WorkerKilledMidSegmentIsRetriedAndTheResultStaysExact) {
  const std::string wrapper = KilledOnce("segment-002-", dir_ + "/work");
  const std::string out = dir_ + "/out.mp4";
  // A segment that ended before its kill came tells nothing: tried again.
  std::string status;
  for (int attempt = 0; attempt < 3 && status != "137\n"; ++attempt) {
    Shell("rm -rf " + Q(dir_ + "/killed") + " " + Q(dir_ + "/work") + " " + Q(out));
    const Result r = Seix("render " + Q(project_) + " -o " + Q(out) + " --farm parallel --hosts :,: --segments 6 --retries 2 --seix " +
                          Q(wrapper) + " --work " + Q(dir_ + "/work") + " " + kLossless);
    ASSERT_EQ(r.status, 0) << r.err;
    status = ReadFile(dir_ + "/killed/status");
  }
  EXPECT_EQ(status, "137\n");  // killed by SIGKILL
  ExpectExact(out);
  ExpectNothingBeside(dir_);
}

TEST_F(Farm, JobThatFailsEveryTryFailsTheRenderAndLeavesNoOutput) {
  const std::string wrapper = dir_ + "/seix-broken";
  WriteFile(wrapper, "#!/bin/bash\nfor a in \"$@\"; do case \"$a\" in *segment-001-*) exit 3 ;; esac; done\nexec " +
                         Q(SEIX_TOOL_PATH) + " \"$@\"\n");
  Shell("chmod +x " + Q(wrapper));
  const std::string out = dir_ + "/out.mp4";
  const Result r = Seix("render " + Q(project_) + " -o " + Q(out) + " --farm parallel --hosts : --segments 3 --retries 2 --seix " +
                        Q(wrapper) + " " + kLossless);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("failed after 2 tries: segment-001-"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(".mp4 (exit status 3)"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(out));
  for (const std::string& n : ListFolder(dir_)) EXPECT_EQ(n.find(".part-"), std::string::npos) << n;
}

TEST_F(Farm, JoinOfAPlanRunByHandIsExactAndRefusesToReplaceWithoutYes) {
  const std::string plan = MakePlan(5);
  for (const std::string& c : Commands(plan)) ASSERT_EQ(Shell(c + " -q").status, 0) << c;
  const std::string out = dir_ + "/out.mp4";
  const Result r = Seix("join " + Q(plan));  // the plan names the output
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectExact(out);
  const Result again = Seix("join " + Q(plan));
  EXPECT_EQ(again.status, 2);
  EXPECT_NE(again.err.find("exists; give -y"), std::string::npos);
  EXPECT_EQ(Seix("join " + Q(plan) + " -y -q").status, 0);
}

TEST_F(Farm, SegmentThatNeverArrivedFailsTheJoinWithItsName) {
  const std::string plan = MakePlan(6);
  const std::vector<std::string> commands = Commands(plan);
  ASSERT_EQ(commands.size(), 7u);
  for (size_t i = 0; i < commands.size(); ++i) {
    if (i == 4) continue;  // all but segment 3
    ASSERT_EQ(Shell(commands[i] + " -q").status, 0);
  }
  const std::string out = dir_ + "/out.mp4";
  const Result r = Seix("join " + Q(plan) + " -o " + Q(out));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing in " + dir_ + "/work: segment-003-"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(out));
  ExpectNothingBeside(dir_);
}

TEST_F(Farm, ShortOrMismatchedSegmentsAreRefusedByName) {
  const std::string plan = MakePlan(3);
  const std::vector<std::string> commands = Commands(plan);
  for (const std::string& c : commands) ASSERT_EQ(Shell(c + " -q").status, 0);
  const std::string name = Lines(Shell("python3 -c " + Q("import json,sys\nprint(json.load(open(sys.argv[1]))['segments'][1]['name'])") +
                                       " " + Q(plan))
                                     .out)[0];
  const std::string segment = dir_ + "/work/" + name;
  const std::string good = dir_ + "/good.mp4";
  Shell("cp " + Q(segment) + " " + Q(good));
  // Segment 1 holds slots 50..99 (2 s to 4 s); each case puts another render in its place.
  const struct {
    const char* what;
    std::string render;
    const char* says;
  } cases[] = {
      {"fewer frames", "--range 2000:3500 " + std::string(kLossless), "is short: 38 of 50 frames"},
      {"another size", "--range 2000:4000 --size 64x48 " + std::string(kLossless), "is mismatched: size 64x48"},
      {"another pixel format", "--range 2000:4000 --pix-fmt yuv444p " + std::string(kLossless), "is mismatched: pixel format"},
      {"not a movie", "", "cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.render.empty()) {
      WriteFile(segment, "not a movie");
    } else {
      const std::string other = dir_ + "/other.mp4";
      Shell("rm -f " + Q(other));
      ASSERT_EQ(Seix("render " + Q(project_) + " --no-audio -q -o " + Q(other) + " " + c.render).status, 0);
      Shell("mv " + Q(other) + " " + Q(segment));
    }
    const std::string out = dir_ + "/out.mp4";
    const Result r = Seix("join " + Q(plan) + " -o " + Q(out));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(name + " " + c.says), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(out));
    ExpectNothingBeside(dir_);
  }
  Shell("cp " + Q(good) + " " + Q(segment));
  EXPECT_EQ(Seix("join " + Q(plan) + " -o " + Q(dir_ + "/out.mp4") + " -q").status, 0);
}

TEST_F(Farm, SlurmScriptSubmitsTheArrayThenTheJoinAndItsTasksRenderExactly) {
  const std::string script = dir_ + "/render.sbatch";
  const std::string out = dir_ + "/out.mp4";
  const Result planned = Seix("plan " + Q(project_) + " --segments 4 -o " + Q(out) + " --work " + Q(dir_ + "/work") +
                              " --slurm " + Q(script) + " " + kLossless);
  ASSERT_EQ(planned.status, 0) << planned.err;
  EXPECT_NE(planned.err.find("5 tasks"), std::string::npos) << planned.err;
  EXPECT_EQ(Seix("plan " + Q(project_) + " --segments 4 -o " + Q(out) + " --slurm " + Q(script)).status, 2);  // exists: -y

  // Submitting: an sbatch that records what it was asked and answers a job id.
  const std::string bin = dir_ + "/bin";
  Shell("mkdir -p " + Q(bin));
  WriteFile(bin + "/sbatch", "#!/bin/bash\necho \"$*\" >> " + Q(dir_ + "/sbatch.log") +
                                 "\nn=$(wc -l < " + Q(dir_ + "/sbatch.log") + ")\necho $((4000 + n))\n");
  Shell("chmod +x " + Q(bin + "/sbatch"));
  const Result submitted = Shell("PATH=" + Q(bin) + ":$PATH bash " + Q(script));
  ASSERT_EQ(submitted.status, 0) << submitted.err;
  EXPECT_NE(submitted.out.find("job array 4001 (5 tasks) and the join 4002"), std::string::npos) << submitted.out;
  const std::vector<std::string> calls = Lines(ReadFile(dir_ + "/sbatch.log"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].find("--array=0-4"), std::string::npos) << calls[0];
  EXPECT_NE(calls[0].find(script + " task"), std::string::npos) << calls[0];
  EXPECT_NE(calls[1].find("--dependency=afterok:4001"), std::string::npos) << calls[1];
  EXPECT_NE(calls[1].find(script + " join"), std::string::npos) << calls[1];

  // What Slurm then runs: each task by its index, then the join.
  for (int task = 4; task >= 0; --task) {
    const Result t = Shell("SLURM_ARRAY_TASK_ID=" + std::to_string(task) + " bash " + Q(script) + " task");
    ASSERT_EQ(t.status, 0) << t.err;
  }
  EXPECT_EQ(Shell("SLURM_ARRAY_TASK_ID=5 bash " + Q(script) + " task").status, 2);
  const Result joined = Shell("bash " + Q(script) + " join");
  ASSERT_EQ(joined.status, 0) << joined.err;
  ExpectExact(out);
}

TEST_F(Farm, SlurmClusterOfOneNodeRunsTheArrayAndThenTheJoinRetryingAKilledTask) {
  LoopbackSlurm cluster(dir_);
  if (!cluster.ok() && geteuid() != 0) GTEST_SKIP() << cluster.why();
  ASSERT_TRUE(cluster.ok()) << cluster.why();
  const std::string work = dir_ + "/work";
  const std::string wrapper = KilledOnce("segment-002-", work);
  const std::string script = dir_ + "/render.sbatch";
  const std::string out = dir_ + "/out.mp4";
  const Result planned = Seix("plan " + Q(project_) + " --segments 6 -o " + Q(out) + " --work " + Q(work) + " --seix " +
                              Q(wrapper) + " --retries 2 --slurm " + Q(script) + " " + kLossless + " > /dev/null");
  ASSERT_EQ(planned.status, 0) << planned.err;

  const Result submitted = Shell("cd " + Q(dir_) + " && bash " + Q(script));
  ASSERT_EQ(submitted.status, 0) << submitted.err << cluster.Logs();
  const size_t at = submitted.out.find("job array ");
  ASSERT_NE(at, std::string::npos) << submitted.out;
  unsigned long array = 0, join = 0;
  ASSERT_EQ(std::sscanf(submitted.out.c_str() + at, "job array %lu (7 tasks) and the join %lu", &array, &join), 2)
      << submitted.out;
  // The join waits for the whole array, so when it has ended so has the array.
  const std::string join_state = cluster.WaitForEnd(std::to_string(join), 120);
  const std::string array_state = cluster.JobState(std::to_string(array));
  ASSERT_EQ(join_state, "COMPLETED") << "array: " << array_state << ReadFile(work + "/seix-killed-once") << cluster.Logs();
  EXPECT_EQ(array_state, "COMPLETED COMPLETED COMPLETED COMPLETED COMPLETED COMPLETED COMPLETED");
  EXPECT_EQ(ReadFile(dir_ + "/killed/status"), "137\n");  // the first try of segment 2, killed by SIGKILL
  ExpectExact(out);
  ExpectNothingBeside(dir_);
}

}  // namespace
}  // namespace seixtest
