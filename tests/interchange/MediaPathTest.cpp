// Media references between documents and projects: URLs, percent-encoding,
// relative and absolute paths.
#include <gtest/gtest.h>

#include "tools/interchange/MediaPath.h"

namespace seix::interchange {
namespace {

// A relative reference is resolved against the document's folder and then rewritten relative to
// the project's folder: media/a.mov in /work/cut is /work/cut/media/a.mov, which from /work/out
// reads ../cut/media/a.mov. Absolute paths stay absolute, and malformed escapes such as %zz or a
// cut-off %2 are kept as plain text.
TEST(MediaPath, ReferencesBecomeProjectSources) {
  const struct {
    const char* reference;
    const char* document_folder;
    const char* project_folder;
    const char* source;
    // Expected to be true for a URL with another host or a scheme other than file; such a
    // reference comes back unchanged.
    bool foreign;
  } cases[] = {
      {"file:///abs/a%20b.mov", "/doc", "/proj", "/abs/a b.mov", false},
      {"file://localhost/abs/%C3%A9t%C3%A9.mov", "/doc", "/proj", "/abs/\xC3\xA9t\xC3\xA9.mov", false},
      {"FILE://LOCALHOST/abs/a.mov", "/doc", "/proj", "/abs/a.mov", false},
      {"file:/abs/a.mov", "/doc", "/proj", "/abs/a.mov", false},
      {"/abs/a%20b.mov", "/doc", "/proj", "/abs/a%20b.mov", false},  // a plain path is not a URL
      {"media/a.mov", "/work/cut", "/work/cut", "media/a.mov", false},
      {"media/a.mov", "/work/cut", "/work/out", "../cut/media/a.mov", false},
      {"../media/a.mov", "/work/cut/edl", "/work/cut", "media/a.mov", false},
      {"a.mov", "/work", "/", "work/a.mov", false},
      {"file://server/share/a.mov", "/doc", "/proj", "file://server/share/a.mov", true},
      {"http://example.invalid/a.mov", "/doc", "/proj", "http://example.invalid/a.mov", true},
      {"file:///bad%zzname%2", "/doc", "/proj", "/bad%zzname%2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    // Starts as the opposite of the expected value, so a call that never writes the flag fails the
    // check.
    bool foreign = !c.foreign;
    EXPECT_EQ(SourceOfReference(c.reference, c.document_folder, c.project_folder, &foreign), c.source);
    EXPECT_EQ(foreign, c.foreign);
  }
}

TEST(MediaPath, SourcesBecomeDocumentPathsAndUrls) {
  // The stream query is dropped before the path is rewritten.
  EXPECT_EQ(PathForDocument("media/a.mov?astreamid=1", "/work/cut", "/work/cut/export"), "../media/a.mov");
  EXPECT_EQ(PathForDocument("/abs/a.mov", "/work/cut", "/elsewhere"), "/abs/a.mov");
  EXPECT_EQ(AbsoluteMediaPath("media/a.mov?vstreamid=0", "/work/cut"), "/work/cut/media/a.mov");
  EXPECT_EQ(AbsoluteMediaPath("wav://x.wav", "/work/cut"), "");
  // A bare # or ? would start a fragment or query in a URL, so both must be escaped.
  EXPECT_EQ(FileUrl("/abs/a b#1?.mov"), "file:///abs/a%20b%231%3F.mov");
  EXPECT_EQ(FileUrl("/abs/\xC3\xA9.mov", true), "file://localhost/abs/%C3%A9.mov");
  // The byte 0xFF is not valid UTF-8, so the round trip holds only if the coding works on single
  // bytes.
  EXPECT_EQ(PercentDecode(PercentEncodePath("/a b/%/\xFF")), "/a b/%/\xFF");
  EXPECT_EQ(QueryOf("a.mov?vstreamid=1"), "?vstreamid=1");
  EXPECT_EQ(BaseName("/x/y/a b.mov?astreamid=2"), "a b.mov");
}

}  // namespace
}  // namespace seix::interchange
