// seix serve's guard (token, Host, Origin), its media path rule, its
// versions and undo through the editing interface, and the same checks over
// HTTP against a server running in this process.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/tools/ToolHarness.h"
#include "tools/seix/ProjectPaths.h"
#include "tools/serve/Changes.h"
#include "tools/serve/Document.h"
#include "tools/serve/Security.h"
#include "tools/serve/Server.h"

namespace seix::serve {
namespace {

using nlohmann::json;
using seixtest::Ffmpeg;
using seixtest::Q;

// Checks the form of a token and that comparison covers its whole length. The 64 characters are
// hex digits in lower case.
TEST(ServeSecurity, TokensAreRandomHexAndCompareExactly) {
  const std::string a = MakeToken(), b = MakeToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  // The near misses are built from the token itself: one character short, one too many, and the
  // first or the last one changed. Swapping in 1 for 0, and 0 for anything else, makes sure that
  // the changed token really differs.
  struct Case { std::string given; bool same; } cases[] = {
      {a, true}, {b, false}, {"", false}, {a.substr(0, 63), false}, {a + "0", false},
      {std::string(a).replace(0, 1, a[0] == '0' ? "1" : "0"), false},
      {std::string(a).replace(63, 1, a[63] == '0' ? "1" : "0"), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(SameToken(c.given, a), c.same);
  }
  // The two strings are equal and must still be refused, so the comparison is more than plain
  // equality.
  EXPECT_FALSE(SameToken("", "")) << "an empty token never matches";
}

// A page whose name was pointed at this machine still sends that name in Host, so the header must
// match what the server listens on.
TEST(ServeSecurity, HostMustNameTheListeningAddress) {
  const ListenAddress loop{"127.0.0.1", 8123}, v6{"::1", 8123}, any{"0.0.0.0", 8123}, named{"box.lan", 8123};
  // The port is required and must match. A loopback address also answers to localhost in either
  // case, and an IPv6 address needs its brackets. Listening on all interfaces accepts any literal
  // address but no name, since the server cannot tell which names are its own. A named address
  // accepts that name alone.
  struct Case { ListenAddress listen; const char* host; bool ok; } cases[] = {
      {loop, "127.0.0.1:8123", true},   {loop, "localhost:8123", true},  {loop, "LOCALHOST:8123", true},
      {loop, "127.0.0.1:8124", false},  {loop, "127.0.0.1", false},      {loop, "", false},
      {loop, "evil.com:8123", false},   {loop, "127.0.0.1.evil.com:8123", false},
      {loop, "localhost.evil.com:8123", false}, {v6, "[::1]:8123", true}, {v6, "::1:8123", false},
      {any, "192.0.2.7:8123", true},    {any, "[2001:db8::1]:8123", true}, {any, "evil.com:8123", false},
      {any, "localhost:8123", false},   {named, "box.lan:8123", true},   {named, "localhost:8123", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listen.host) + " <- " + c.host);
    EXPECT_EQ(HostAllowed(c.host, c.listen), c.ok);
  }
}

// An empty origin stands for a request without the header and passes. One that is given must match
// scheme, host and port in full.
TEST(ServeSecurity, OriginMustBeOurOwnWhenGiven) {
  const ListenAddress loop{"127.0.0.1", 8123};
  // Browsers send the word null for pages without an origin of their own, such as sandboxed
  // frames, so it counts as foreign. The longer host that merely begins with ours shows that a
  // prefix match is not enough.
  struct Case { const char* origin; bool ok; } cases[] = {
      {"", true}, {"http://127.0.0.1:8123", true}, {"http://localhost:8123", true},
      {"https://127.0.0.1:8123", false}, {"http://127.0.0.1:8124", false}, {"null", false},
      {"http://evil.com", false}, {"http://127.0.0.1:8123.evil.com", false}, {"file://", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(OriginAllowed(c.origin, loop), c.ok);
  }
}

// The first source that holds a token wins: cookie, then header, then query.
TEST(ServeSecurity, TokenComesFromOurCookieThenHeaderThenQuery) {
  // The cookie's name carries the port because browsers do not keep cookies of different ports
  // apart, and two servers on one machine would overwrite each other's. The name must match whole:
  // a letter in front or a further digit behind makes it another cookie, and the next source is
  // asked.
  struct Case { const char* cookie; const char* header; const char* query; const char* token; } cases[] = {
      {"seix_token_80=abc", "", "", "abc"},
      {"a=1; seix_token_80=abc; b=2", "hdr", "q", "abc"},
      {"seix_token_81=other", "hdr", "q", "hdr"},
      {"xseix_token_80=abc", "", "q", "q"},
      {"seix_token_800=abc", "", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookie);
    EXPECT_EQ(TokenOf(c.cookie, CookieName({"127.0.0.1", 80}), c.header, c.query), c.token);
  }
}

// Without a host the text means loopback, and port 0 is allowed so that the system can choose a
// free one.
TEST(ServeSecurity, ListenAddressesParse) {
  // An IPv6 address without brackets is refused because its last group cannot be told from a port.
  // The port must be a whole number in range, so neither 70000 nor digits followed by a letter
  // will do.
  struct Case { const char* text; bool ok; const char* host; int port; } cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080}, {":0", true, "127.0.0.1", 0}, {"[::1]:9000", true, "::1", 9000},
      {"0.0.0.0:80", true, "0.0.0.0", 80}, {"127.0.0.1", false, "", 0}, {"127.0.0.1:70000", false, "", 0},
      {"127.0.0.1:8x", false, "", 0}, {"::1:80", false, "", 0}, {"a b:80", false, "", 0}, {"[::1]80", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ListenAddress a;
    std::string why;
    EXPECT_EQ(ParseListen(c.text, &a, &why), c.ok) << why;
    // The address is looked at only after success; a refusal must instead leave a reason to show
    // the user.
    if (c.ok) {
      EXPECT_EQ(a.host, c.host);
      EXPECT_EQ(a.port, c.port);
    } else {
      EXPECT_FALSE(why.empty());
    }
  }
}

// A project of two items, one with an effect and a watermark, and media for it.
class ServeProject : public ::testing::Test {
 protected:
  // Builds a real project on disk and opens it through the module. The order matters: the media
  // and the project file must exist before the document reads them, and the current folder must be
  // the project's because its sources are relative paths.
  void SetUp() override {
    folder_ = seixtest::MakeTempFolder();
    std::filesystem::create_directories(folder_ + "/media");
    // Three seconds long, so that both items' trims lie inside it. The picture moves, which lets
    // tests tell one position from another.
    Ffmpeg("-f lavfi -i testsrc2=s=160x90:r=25:d=3 -f lavfi -i sine=f=440:r=44100:d=3 -ac 2 -c:v libx264 -preset ultrafast "
           "-pix_fmt yuv420p -c:a aac -shortest " + Q(folder_ + "/media/a.mp4"));
    Ffmpeg("-f lavfi -i testsrc=s=32x32:d=1 -frames:v 1 " + Q(folder_ + "/media/logo.png"));
    // Lies in the project folder but outside media, and holds plain text. It shows that the path
    // rule neither asks for the media folder nor looks at what a file contains.
    seixtest::WriteFile(folder_ + "/outside.png", "not a picture");
    project_ = folder_ + "/p.seix";
    // Two items of 2000 ms each. The first carries an effect and a text watermark without a
    // picture source, the second has neither, so tests can tell them apart after a move.
    seixtest::WriteFile(project_,
                        "<seix><timeline mode='0' width='160' height='90' fps='25'>"
                        "<item source='media/a.mp4' trim_start='0' trim_end='2000'>"
                        "<video_effects><effect name='hue' start='0' duration='500'><param name='s' value='0'/></effect></video_effects>"
                        "<watermarks><watermark source='' text='hello' x='1' y='2' xAlign='2' yAlign='3'/></watermarks></item>"
                        "<item source='media/a.mp4' trim_start='1000' trim_end='3000'/></timeline></seix>");
    scratch_ = seixtest::MakeTempFolder();
    // Remembered before entering the project, because the current folder belongs to the whole
    // process and later tests would inherit it.
    original_folder_ = std::filesystem::current_path().string();
    EnterProjectFolder(project_);
    session_ = std::make_unique<Session>(SEIX_MODULE_PATH, "");
    document_ = std::make_unique<ProjectDocument>(*session_, project_, scratch_);
  }
  void TearDown() override {
    // The document was built on the session, so it goes first.
    document_.reset();
    session_.reset();
    // Leaves the project folder before it is deleted, so that the process is not left in a folder
    // that no longer exists.
    std::filesystem::current_path(original_folder_);
    std::filesystem::remove_all(folder_);
    std::filesystem::remove_all(scratch_);
  }
  // Returns a copy from the current version, so a value kept before a change can be compared with
  // the state after it.
  json Items() { return document_->Current()->state["items"]; }

  std::string folder_, project_, scratch_, original_folder_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<ProjectDocument> document_;
};

// A path is judged by the file it finally leads to, not by its spelling.
TEST_F(ServeProject, MediaPathsStayInsideTheProjectFolder) {
  // The link itself lies inside the project, but its target does not, so it must be refused.
  std::filesystem::create_symlink("/etc/passwd", folder_ + "/media/link.png");
  // Dots are fine as long as the result stays inside, and so is an absolute path into the folder.
  // A missing file, a folder and an empty path are refused, and a prefix or a query does not hide
  // where the path leads.
  struct Case { std::string path; bool ok; } cases[] = {
      {"media/logo.png", true}, {"./media/logo.png", true}, {"media/../media/logo.png", true},
      {"outside.png", true}, {"../outside.png", false}, {"media/../../etc/passwd", false}, {"/etc/passwd", false},
      {"file:///etc/passwd", false}, {"media/none.png", false}, {"media", false}, {"media/link.png", false}, {"", false},
      // Source strings as the tool reads them: the file inside a prefix or before a query.
      {"media/logo.png?x=1", true}, {"file://media/logo.png", true}, {"image2://media/logo.png", true},
      {"file://../outside.png", false}, {"image2:///etc/passwd", false}, {"http://example.com/logo.png", false},
      {folder_ + "/media/logo.png", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    bool ok = true;
    try {
      // Refusal shows as an exception and not as a return value. Only ChangeError counts as one;
      // any other exception fails the test.
      CheckedMediaPath(c.path, folder_);
    } catch (const ChangeError&) {
      ok = false;
    }
    EXPECT_EQ(ok, c.ok);
  }
  // Plain paths are stored relative to the project's folder, as seix add stores them.
  EXPECT_EQ(CheckedMediaPath("./media/../media/logo.png", folder_), "media/logo.png");
  EXPECT_EQ(CheckedMediaPath(folder_ + "/media/logo.png", folder_), "media/logo.png");
  // A source with a prefix is kept as it was given, since the prefix is part of what the tool
  // reads.
  EXPECT_EQ(CheckedMediaPath("file://media/logo.png", folder_), "file://media/logo.png");
}

// Each change names the version it was made against, so that two pages open on one project cannot
// silently overwrite each other.
TEST_F(ServeProject, ChangesMakeVersionsAndStaleOnesAreRefused) {
  const int64_t v1 = document_->Current()->version;
  // Trimming to 200..1800 must give the length 1600.
  const auto v2 = document_->Change(v1, {{"op", "trim"}, {"item", 0}, {"start", 200}, {"end", 1800}});
  EXPECT_EQ(v2->version, v1 + 1);
  EXPECT_EQ(Items()[0]["length"], 1600) << "the length is the module's after a reload, not the stale one";
  // The first version is out of date by now. The refused change must leave both the volume and the
  // version number alone.
  EXPECT_THROW(document_->Change(v1, {{"op", "volume"}, {"item", 0}, {"value", 0.5}}), StaleVersion);
  EXPECT_EQ(Items()[0]["sound_scale"], 1.0);
  EXPECT_EQ(document_->Current()->version, v2->version);
}

TEST_F(ServeProject, RefusedChangesLeaveTheProjectAsItWas) {
  const json before = Items();
  const int64_t v = document_->Current()->version;
  // Each entry breaks another rule: an item that does not exist, an end before its start, sources
  // outside the project, text where a number belongs, an effect on an item that has none, and an
  // unknown operation.
  const json bad[] = {
      {{"op", "trim"}, {"item", 5}, {"start", 0}, {"end", 100}},
      {{"op", "trim"}, {"item", 0}, {"start", 900}, {"end", 100}},
      {{"op", "add_watermark"}, {"item", 0}, {"source", "../outside.png"}},
      {{"op", "replace_audio"}, {"item", 0}, {"source", "/etc/passwd"}},
      {{"op", "volume"}, {"item", 0}, {"value", "loud"}},
      {{"op", "set_effect"}, {"item", 1}, {"effect", 0}, {"name", "hue"}},
      {{"op", "explode"}},
  };
  for (const json& c : bad) {
    SCOPED_TRACE(c.dump());
    EXPECT_THROW(document_->Change(v, c), ChangeError);
    // The unchanged version also lets the next entry use v again; if it had moved, later entries
    // could be refused merely for being stale.
    EXPECT_EQ(document_->Current()->version, v);
    EXPECT_EQ(Items(), before);
  }
}

// Moving an item must carry along everything set on it, both what the file held and what was
// changed since.
TEST_F(ServeProject, MoveKeepsEffectsWatermarksAndSettings) {
  int64_t v = document_->Current()->version;
  // Each call returns the new version, which the next change must name.
  v = document_->Change(v, {{"op", "volume"}, {"item", 0}, {"value", 0.25}})->version;
  v = document_->Change(v, {{"op", "fade"}, {"item", 0}, {"in", 300}, {"out", 200}})->version;
  // Taken after the volume and the fades are set, so the comparison covers them along with the
  // effect and the watermark.
  const json moved_item = Items()[0];
  v = document_->Change(v, {{"op", "move"}, {"from", 0}, {"to", 1}})->version;
  const json items = Items();
  ASSERT_EQ(items.size(), 2u);
  // The second item, recognised by its start trim of 1000, has moved up to the front.
  EXPECT_EQ(items[0]["trim_start"], 1000);
  json after = items[1];
  for (json* j : {&after, const_cast<json*>(&moved_item)}) j->erase("index"), j->erase("start");
  EXPECT_EQ(after, moved_item);
  EXPECT_EQ(after["effects"][0]["params"]["s"], "0");
  EXPECT_EQ(after["watermarks"][0]["text"], "hello");
}

// Undo and redo also take the current version and return the new one. With nothing to go back or
// forward to they throw and do not quietly do nothing.
TEST_F(ServeProject, UndoAndRedoWalkTheVersions) {
  const json original = Items();
  int64_t v = document_->Current()->version;
  EXPECT_THROW(document_->Undo(v), ChangeError);
  // An empty source is accepted here because the watermark has a text.
  v = document_->Change(v, {{"op", "add_watermark"}, {"item", 1}, {"source", ""}, {"text", "Title"}})->version;
  v = document_->Change(v, {{"op", "remove_effect"}, {"item", 0}, {"effect", 0}})->version;
  const json changed = Items();
  v = document_->Undo(v)->version;
  v = document_->Undo(v)->version;
  // Two changes of different kinds, one adding and one removing, must both be gone after two steps
  // back.
  EXPECT_EQ(Items(), original);
  v = document_->Redo(v)->version;
  v = document_->Redo(v)->version;
  EXPECT_EQ(Items(), changed);
  EXPECT_THROW(document_->Redo(v), ChangeError);
  // One step back leaves something to redo, so the refusal below can only come from the new
  // change.
  v = document_->Undo(v)->version;
  v = document_->Change(v, {{"op", "volume"}, {"item", 0}, {"value", 2.0}})->version;
  EXPECT_THROW(document_->Redo(v), ChangeError) << "a new change ends the redo chain";
}

TEST_F(ServeProject, SaveWritesWhatSeixListReadsAndGuardsOutsideChanges) {
  int64_t v = document_->Current()->version;
  v = document_->Change(v, {{"op", "trim"}, {"item", 1}, {"start", 1200}, {"end", 2800}})->version;
  document_->Save(v, false);
  // Read back by the command line tool in a process of its own, so the check covers the file and
  // not the document's memory.
  const seixtest::Result list = seixtest::Seix("list " + Q(project_) + " --json");
  ASSERT_EQ(list.status, 0) << list.err;
  const json listed = json::parse(list.out);
  EXPECT_EQ(listed["items"][1]["trim_start"], 1200);
  EXPECT_EQ(listed["items"][1]["trim_end"], 2800);
  // The tool's list gives the number of effects here, while the document's state holds the effects
  // themselves.
  EXPECT_EQ(listed["items"][0]["effects"], 1);
  // Another program writes the file: saving over it needs force.
  sleep(1);
  // Changes the file behind the open document, which still holds the state it saved before.
  seixtest::Seix("set " + Q(project_) + " --item 0 --volume 0.5");
  // Editing goes on as before, since versions count the document's own changes. Only saving looks
  // at the file.
  v = document_->Change(v, {{"op", "trim"}, {"item", 1}, {"start", 1300}, {"end", 2800}})->version;
  EXPECT_THROW(document_->Save(v, false), ChangeError);
  // The volume from outside is still there, so the refused save wrote nothing.
  EXPECT_EQ(json::parse(seixtest::Seix("list " + Q(project_) + " --json").out)["items"][0]["volume"], 0.5);
  document_->Save(v, true);
  EXPECT_EQ(json::parse(seixtest::Seix("list " + Q(project_) + " --json").out)["items"][1]["trim_start"], 1300);
}

// The page puts on each item what seix check says of it, in check's words:
// the opened file's document problems first, and after a change what the
// module's saved version still has.
TEST_F(ServeProject, FindingsAreSeixChecksOnTheirItems) {
  // A second project next to the fixture's, with flaws put in on purpose: a misspelt attribute, an
  // effect name that does not exist, an end trim of 9000 on a clip of 3000 ms, and side crops of
  // 100 + 100 on a picture 160 wide.
  const std::string bad = folder_ + "/bad.seix";
  seixtest::WriteFile(bad,
                      "<seix><timeline mode='0' width='160' height='90' fps='25'>\n"
                      "<item source='media/a.mp4' trim_start='0' trim_ned='2000'>"
                      "<video_effects><effect name='huee' start='0' duration='500'/></video_effects></item>\n"
                      "<item source='media/a.mp4' trim_start='1000' trim_end='9000'/>\n"
                      "<item source='media/a.mp4' crop_left='100' crop_right='100'/></timeline></seix>");
  const std::string scratch = seixtest::MakeTempFolder();
  // Uses the fixture's session but a scratch folder of its own, so it does not mix with the
  // fixture's document.
  auto page = std::make_unique<ProjectDocument>(*session_, bad, scratch);
  // Gathers the findings of the project and of each item into the form that the tool prints. Those
  // on items come without the file name, so it is put in front. Sorting makes the comparison
  // independent of order.
  const auto shown = [&] {
    std::vector<std::string> lines;
    const json state = page->Current()->state;
    for (const json& f : state["findings"]) lines.push_back(f.get<std::string>());
    for (const json& item : state["items"])
      for (const json& f : item["findings"]) lines.push_back("bad.seix: " + f.get<std::string>());
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  // Runs the tool on the saved file and keeps the lines that begin with the file's name, from both
  // of its streams. Exit status 1 is expected in both uses, as some findings remain even after the
  // trim is mended.
  const auto checked = [&](const std::string& file) {
    const seixtest::Result r = seixtest::Seix("check " + Q(std::filesystem::path(file).filename().string()));  // from its folder, the current one
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out + r.err);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("bad.seix", 0) == 0) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const std::vector<std::string> first = shown();
  EXPECT_EQ(first, checked(bad));
  // Four in all with one on each of the three items, so the remaining one stands with the project
  // as a whole.
  EXPECT_EQ(first.size(), 4u);
  const json items = page->Current()->state["items"];
  EXPECT_EQ(items[0]["findings"].size(), 1u);
  EXPECT_EQ(items[1]["findings"].size(), 1u);
  EXPECT_EQ(items[2]["findings"].size(), 1u);
  EXPECT_NE(items[1]["findings"][0].get<std::string>().find("9000"), std::string::npos);

  // Mending the trim takes its finding away; the others stay as check has them.
  const int64_t v = page->Current()->version;
  page->Change(v, {{"op", "trim"}, {"item", 1}, {"start", 1000}, {"end", 2000}});
  // The tool reads the file and not the document, so the change must be saved before the two can
  // be compared again.
  page->Save(page->Current()->version, true);
  EXPECT_TRUE(page->Current()->state["items"][1]["findings"].empty());
  EXPECT_EQ(shown(), checked(bad));
  // Closes the document before the scratch folder it was given is removed.
  page.reset();
  std::filesystem::remove_all(scratch);
}

// Sends the guard's cases through real requests and checks the status of each, then the first
// visit with its cookie, and last how changes are taken.
TEST_F(ServeProject, ServerRefusesWhatTheGuardRefuses) {
  const std::string token = MakeToken();
  Server server(*session_, *document_, token);
  // Port 0 lets the system choose a free port, and Bind returns the one it got. The cookie's name
  // and the Host and Origin values below are all made from it.
  const ListenAddress at = server.Bind({"127.0.0.1", 0});
  std::thread runner([&] { server.Run(); });
  httplib::Client client("127.0.0.1", at.port);
  const std::string host = "127.0.0.1:" + std::to_string(at.port);
  // The token may come by header, query or cookie. A right token does not help against a foreign
  // origin, a cross-site fetch or another Host, which all give 403. Requests that pass the guard
  // and fail later have other codes: 404 for files not among the assets, even with encoded
  // slashes, and 400 for a time before 0.
  struct Case { const char* name; std::string path; httplib::Headers headers; int status; } cases[] = {
      {"no token", "/api/state", {}, 403},
      {"token", "/api/state", {{"X-Seix-Token", token}}, 200},
      {"short token", "/api/state", {{"X-Seix-Token", token.substr(0, 32)}}, 403},
      {"query token", "/api/state?token=" + token, {}, 200},
      {"cookie", "/api/state", {{"Cookie", CookieName(at) + "=" + token}}, 200},
      {"another port's cookie", "/api/state", {{"Cookie", "seix_token_1=" + token}}, 403},
      {"own origin", "/api/state", {{"X-Seix-Token", token}, {"Origin", "http://" + host}}, 200},
      {"foreign origin", "/api/state", {{"X-Seix-Token", token}, {"Origin", "http://evil.example"}}, 403},
      {"cross-site fetch", "/api/state", {{"X-Seix-Token", token}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"rebinding host", "/api/state", {{"X-Seix-Token", token}, {"Host", "evil.example:" + std::to_string(at.port)}}, 403},
      {"page", "/", {{"X-Seix-Token", token}}, 200},
      {"no such file", "/assets/nothing.js", {{"X-Seix-Token", token}}, 404},
      {"traversal", "/assets/..%2f..%2fp.seix", {{"X-Seix-Token", token}}, 404},
      {"frame", "/api/frame?t=500&w=64", {{"X-Seix-Token", token}}, 200},
      {"frame out of range", "/api/frame?t=-5", {{"X-Seix-Token", token}}, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = client.Get(c.path.c_str(), c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    // A refusal must not carry any of the project's state in its body.
    if (c.status == 403) {
      EXPECT_EQ(r->body.find("\"items\""), std::string::npos);
    }
  }

  const auto entry = client.Get(("/?token=" + token).c_str());
  ASSERT_TRUE(entry);
  // The first visit brings the token in the address. The answer sets it as a cookie and redirects,
  // and the client does not follow redirects by default, so the 303 itself can be seen.
  EXPECT_EQ(entry->status, 303);
  const std::string cookie = entry->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find(CookieName(at) + "=" + token), std::string::npos);
  // HttpOnly keeps the cookie from scripts in the page, and SameSite=Strict keeps browsers from
  // sending it along with requests that other sites start.
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

  const httplib::Headers auth{{"X-Seix-Token", token}};
  // The state goes out uncompressed even to a browser that takes brotli:
  // compressing it costs more than sending it over loopback.
  const auto plain = client.Get("/api/state", {{"X-Seix-Token", token}, {"Accept-Encoding", "gzip, deflate, br, zstd"}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->get_header_value("Content-Encoding"), "");
  EXPECT_EQ(json::parse(plain->body)["version"], document_->Current()->version);
  const int64_t v = document_->Current()->version;
  // The body names the version it is based on next to the change itself. The same text is posted
  // three times below.
  const std::string change = json{{"version", v}, {"change", {{"op", "volume"}, {"item", 0}, {"value", 0.5}}}}.dump();
  // Browsers let any page post plain text to another site without asking first, whereas JSON needs
  // the server's consent. The content type is therefore checked even though the token is right.
  auto r = client.Post("/api/change", auth, change, "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 415) << "a form or a plain text post from another page is not a change";
  r = client.Post("/api/change", auth, change, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The same body again now names an old version. The answer gives the current one so that the
  // page can catch up, and v + 1 shows that only one of the three posts took effect.
  r = client.Post("/api/change", auth, change, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(json::parse(r->body)["version"], v + 1);
  server.Stop();
  runner.join();
}

// Ctrl-C may come before the serving thread has started its loop: the stop
// must not be lost, nor one that comes while the loop starts.
TEST_F(ServeProject, AStopBeforeOrWhileRunStartsEndsRun) {
  // A negative delay stops the server before Run is called. The others, in microseconds, aim at
  // different moments of its start.
  for (const int delay_us : {-1, 0, 50, 500}) {
    SCOPED_TRACE(delay_us < 0 ? std::string("stopped before Run") : "stopped " + std::to_string(delay_us) + " us after");
    Server server(*session_, *document_, MakeToken());
    server.Bind({"127.0.0.1", 0});
    if (delay_us < 0) server.Stop();
    // Joining a thread has no time limit, so the promise tells when Run has returned and lets the
    // test wait for a bounded time.
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    std::thread runner([&] {
      server.Run();
      ran.set_value();
    });
    if (delay_us >= 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      server.Stop();
    }
    const bool ended = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // If Run did not end, the loop below repeats Stop until it does, so that the join cannot hang
    // the whole test program.
    EXPECT_TRUE(ended) << "Run went on serving after Stop";
    while (!ended && done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) server.Stop();
    runner.join();
  }
}

// A server of the fixture's project on a free port, serving on a thread.
class RunningServer {
 public:
  // Everything happens in the member initialisers: make the token, build the server, bind it,
  // start the thread. The port is known and bound once the constructor returns, so a client can
  // connect at once.
  RunningServer(const Session& session, ProjectDocument& document)
      : token_(MakeToken()), server_(session, document, token_), at_(server_.Bind({"127.0.0.1", 0})),
        runner_([this] { server_.Run(); }) {}
  // Stops and joins here, so the thread also ends when a failed ASSERT leaves the test early.
  ~RunningServer() {
    server_.Stop();
    runner_.join();
  }
  const ListenAddress& at() const { return at_; }
  httplib::Headers auth() const { return {{"X-Seix-Token", token_}}; }

 private:
  // The order of these members is the order of their initialisation and must stay: the server
  // needs the token, binding needs the server, and the thread must start last.
  std::string token_;
  Server server_;
  ListenAddress at_;
  std::thread runner_;
};

TEST_F(ServeProject, ABurstOfConnectionsIsAcceptedAtOnce) {
  RunningServer server(*session_, *document_);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server.at().port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // As many as a page of thumbnails or a script's previews open at once.
  constexpr int kBurst = 128;
  std::vector<int> socks;
  for (int k = 0; k < kBurst; ++k) {
    // Non-blocking, so that all the connects are under way together and do not wait for one
    // another.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(s, 0);
    socks.push_back(s);
    const int r = ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // EINPROGRESS is the normal answer of a connect that is still under way; any other error is a
    // real failure.
    ASSERT_TRUE(r == 0 || errno == EINPROGRESS) << std::strerror(errno);
  }
  // A connect the kernel dropped for want of room in the listen queue stays
  // pending until TCP sends it again, a second later.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
  // All sockets share one deadline, which lies before TCP's first retry. A connection that was
  // dropped and only later accepted therefore does not count.
  int connected = 0;
  for (const int s : socks) {
    pollfd p{s, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    int error = 0;
    socklen_t size = sizeof error;
    // Poll takes a negative timeout as waiting forever, hence the floor of 0; past the deadline it
    // still counts the sockets that are ready. A failed connect is reported as writable too, so
    // SO_ERROR decides whether it succeeded.
    if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count()))) == 1 &&
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
      ++connected;
  }
  for (const int s : socks) ::close(s);
  EXPECT_EQ(connected, kBurst);
}

TEST_F(ServeProject, IdleConnectionsHoldNoWorker) {
  RunningServer server(*session_, *document_);
  // More connections left open after their request than the server has
  // workers. A worker held by an idle connection until its keep-alive ran
  // out (seconds) would leave the next one unanswered within its timeout.
  std::vector<std::unique_ptr<httplib::Client>> idle;
  for (int k = 0; k < 40; ++k) {
    SCOPED_TRACE("connection " + std::to_string(k));
    // A client of its own for each round gives a connection of its own, and keeping it in the list
    // leaves it open while the next one asks.
    idle.push_back(std::make_unique<httplib::Client>("127.0.0.1", server.at().port));
    idle.back()->set_keep_alive(true);
    idle.back()->set_connection_timeout(1, 0);
    // One second is shorter than the time an idle connection is kept, so a worker waiting on one
    // shows up as a missing answer.
    idle.back()->set_read_timeout(1, 0);
    const auto r = idle.back()->Get("/api/state", server.auth());
    ASSERT_TRUE(r) << "no answer while " << k << " connections were idle";
    ASSERT_EQ(r->status, 200);
  }
  // The idle ones still work: a closed one is opened again by the client.
  for (auto& client : idle) {
    const auto r = client->Get("/api/state", server.auth());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
}

// Asks for each picture alone first and then for all of them at once; every answer must match its
// own position's picture.
TEST_F(ServeProject, ConcurrentPreviewsAreEachTheirOwnPicture) {
  RunningServer server(*session_, *document_);
  const auto duration = document_->Current()->state["duration_ms"].get<int64_t>();
  constexpr int kRequests = 24;
  // Spreads the requests evenly and ends before the last frame. For the fixture's 4000 ms they lie
  // 3960 / 24 = 165 ms apart, more than a frame of 40 ms, so neighbours ask for different frames;
  // the last is at 3795.
  auto path = [&](int k) { return "/api/frame?w=64&t=" + std::to_string(k * (duration - 40) / kRequests); };
  // The reference pictures, fetched one after another over a single connection while nothing else
  // is being asked.
  std::vector<std::string> alone;
  {
    httplib::Client client("127.0.0.1", server.at().port);
    for (int k = 0; k < kRequests; ++k) {
      const auto r = client.Get(path(k).c_str(), server.auth());
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200) << r->body;
      alone.push_back(r->body);
    }
  }
  // The timeline's pictures differ from frame to frame (a moving test
  // pattern), so a picture of another request's position shows.
  EXPECT_NE(alone.front(), alone.back());
  // The async policy starts a thread for each request at once. Without it a call could be put off
  // until get, and the requests would run one by one.
  std::vector<std::future<std::pair<int, std::string>>> answers;
  for (int k = 0; k < kRequests; ++k)
    answers.push_back(std::async(std::launch::async, [&, k] {
      // Each thread has its own client, as a shared one would send the requests one after another.
      httplib::Client client("127.0.0.1", server.at().port);
      const auto r = client.Get(path(k).c_str(), server.auth());
      // A request without an answer becomes status -1, so it fails the status check below and an
      // empty result is not dereferenced.
      return r ? std::make_pair(r->status, r->body) : std::make_pair(-1, std::string());
    }));
  for (int k = 0; k < kRequests; ++k) {
    SCOPED_TRACE(path(k));
    const auto [status, body] = answers[k].get();
    EXPECT_EQ(status, 200);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two pictures' raw bytes.
    EXPECT_TRUE(body == alone[k]) << "the picture differs from the one asked alone";
  }
}

}  // namespace
}  // namespace seix::serve
