// The module's error object, the guard and the rule for passing on a host failure.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "plugin/BaseException.h"
#include "plugin/Guard.h"
#include "tests/testhost/Module.h"

namespace AVBased {
namespace {

using testhost::LastError;

// Checks how a failure travels from the place that raises it to the thread's error object. The
// first tests use CBaseException alone: setting, clearing, assigning and copying. The Guard tests
// run a callable under Guarded, which turns an exception into a stored error plus a failure value.
// The HostFailure tests raise inside a guard and check whose error survives. LastError reads state
// shared by the whole thread, so these tests set or clear it before the guarded call.
TEST(ErrorObject, SetWithNullTextsStoresEmptyStrings) {
  CBaseException error("x", 1, 2, "y");
  // Set takes the code first, while the constructor takes the message first. Null texts replace
  // "x" and "y" with empty strings, so readers get a valid pointer.
  error.Set(10021000, nullptr, 7, nullptr);
  int32_t line = 0;
  EXPECT_STREQ(error.GetMessage(), "");
  EXPECT_STREQ(error.GetSource(&line), "");
  EXPECT_EQ(line, 7);
  EXPECT_EQ(error.GetCode(), 10021000);
}

TEST(ErrorObject, ClearKeepsThePlace) {
  CBaseException error("Bad item index", kErrBadIndex, 42, kUnitImporter);
  // Clear resets the code and message but leaves line and source, so a code of 0 is the sign of no
  // error, not an empty place.
  error.Clear();
  int32_t line = 0;
  EXPECT_EQ(error.GetCode(), 0);
  EXPECT_STREQ(error.GetMessage(), "");
  EXPECT_STREQ(error.GetSource(&line), "SimpleEditImporter");
  EXPECT_EQ(line, 42);
}

TEST(ErrorObject, AssignCopiesAndAssignToItselfChangesNothing) {
  CBaseException target("old", 1, 1, "a");
  CBaseException source("Bad pointer", kErrBadPointer, 9, "b");
  target.Assign(&source);
  int32_t line = 0;
  EXPECT_EQ(target.GetCode(), kErrBadPointer);
  EXPECT_STREQ(target.GetMessage(), "Bad pointer");
  EXPECT_STREQ(target.GetSource(&line), "b");
  EXPECT_EQ(line, 9);

  // An Assign that emptied its own texts before copying would lose them here.
  target.Assign(&target);
  EXPECT_EQ(target.GetCode(), kErrBadPointer);
  EXPECT_STREQ(target.GetMessage(), "Bad pointer");
  EXPECT_STREQ(target.GetSource(&line), "b");
}

TEST(ErrorObject, CopiesAreDeep) {
  CBaseException original("first", 1, 1, "unit");
  CBaseException copy(original);
  // Changing the original after the copy would show through if the two shared their texts.
  original.Set(2, "second", 2, "other");
  int32_t line = 0;
  EXPECT_STREQ(copy.GetMessage(), "first");
  EXPECT_STREQ(copy.GetSource(&line), "unit");
}

struct GuardCase {
  const char* name;
  void (*raise)();
  int32_t code;
  std::string message;
  bool at_guard_line;  // converted failures carry the guarded operation's place
};

TEST(Guard, StoresEachKindOfFailureAndAnswersTheFailureValue) {
  // An error object keeps the place it was raised with. Standard exceptions keep their what() text
  // under one common code, and the thrown int gets a fixed text; both take the guard's line and
  // unit.
  const GuardCase cases[] = {
      {"error object", [] { Raise(kErrBadFile, "Bad seix file", 123, "somewhere"); }, kErrBadFile, "Bad seix file",
       false},
      {"bad_alloc", [] { throw std::bad_alloc(); }, kErrStdException, std::bad_alloc().what(), true},
      {"length_error", [] { throw std::length_error("too long"); }, kErrStdException, "too long", true},
      {"anything else", [] { throw 17; }, kErrUnknown, "Unknown exception", true},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a case could pass on the error left by the one before it.
    testhost::ClearError();
    const int32_t guard_line = __LINE__ + 1;
    const int32_t result = Guarded<int32_t>(-1, guard_line, kUnitImporter, [&]() -> int32_t {
      c.raise();
      return 5;
    });
    EXPECT_EQ(result, -1);
    const testhost::ThreadError e = LastError();
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    if (c.at_guard_line) {
      EXPECT_EQ(e.line, guard_line);
      EXPECT_EQ(e.file, "SimpleEditImporter");
    } else {
      EXPECT_EQ(e.line, 123);
      EXPECT_EQ(e.file, "somewhere");
    }
  }
}

TEST(Guard, SuccessLeavesAnEarlierErrorUntouched) {
  testhost::SetError(kErrBadIndex, "earlier");
  // A successful call does not reset the error object, so a caller must judge by the returned
  // value, not by the stored code.
  EXPECT_EQ(Guarded(0, __LINE__, kUnitImporter, [] { return 3; }), 3);
  EXPECT_EQ(LastError().code, kErrBadIndex);
  EXPECT_EQ(LastError().message, "earlier");
}

TEST(HostFailure, PassesOnTheHostsOwnReason) {
  GetVorelException()->Set(10021017, "host says no", 77, "hostunit");
  Guarded(false, 1, kUnitImporter, []() -> bool {
    SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't create IAVSource from file");
  });
  const testhost::ThreadError e = LastError();
  EXPECT_EQ(e.code, 10021017);
  EXPECT_EQ(e.message, "host says no");
  EXPECT_EQ(e.line, 77);
  EXPECT_EQ(e.file, "hostunit");
}

TEST(HostFailure, RaisesItsOwnErrorWhenTheHostGaveNone) {
  testhost::ClearError();
  // The line of the raising call, passed by hand to the function. It differs from the guard's 1,
  // which shows that the place comes from the raise.
  const int32_t line = __LINE__ + 2;
  Guarded(false, 1, kUnitImporter, [&]() -> bool {
    ::AVBased::RaiseHostFailure(kErrUnknown, "Can't create IAVSource from file", line, kUnitImporter);
  });
  EXPECT_EQ(LastError().code, kErrUnknown);
  EXPECT_EQ(LastError().message, "Can't create IAVSource from file");
  EXPECT_EQ(LastError().line, line);
}

}  // namespace
}  // namespace AVBased
