// Times, time ranges and frame rates as people type them, for every command
// that reads one, and timecode as the tool prints it.
//
//   form              example       reads as
//   HH:MM:SS[.f...]   01:02:03.5    3723500 ms
//   MM:SS[.f...]      1:02.25       62250 ms
//   S.f...            62.5          62500 ms   (a decimal point makes seconds)
//   N[.f...]s         12.5s         12500 ms
//   N[.f...]ms        500ms         500 ms
//   N                 1500          1500 ms    (a bare integer is milliseconds,
//                                               as projects and scripts have it)
//
// The fields after the first of a timecode have two digits (00..59), so a
// range of two timecodes joined by ':' splits in one place only. A time is
// whole milliseconds, rounded to the nearest (halves away from zero), and
// fits a signed 32-bit count. "end" is not a time: commands that take it
// look for it before they parse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace seix {

// `text` in milliseconds, or nullopt when it is none of the forms above or
// does not fit 32 bits. A leading '-' negates any form.
std::optional<int32_t> ParseTimeMs(std::string_view text);

// The forms above in one line, for --help and for refusals.
extern const char kTimeForms[];

// START and END of a range written "START:END" or "START..END". Each side
// may itself be a timecode ("00:01:02.5:00:01:05"), be empty, or be a word
// the caller allows (such as "end"): `side_ok` says which sides are
// acceptable. False when no split, or more than one, makes both sides
// acceptable; write "START..END" then.
bool SplitTimeRange(std::string_view text, bool (*side_ok)(std::string_view), std::string* start,
                    std::string* end);

// A side of a range that is empty, "end" or a time.
bool IsTimeOrEnd(std::string_view text);

// "HH:MM:SS.mmm"; negative times get a leading '-'.
std::string FormatTimecode(int64_t ms);

// A frame rate num/den in lowest terms.
struct FrameRate {
  int32_t num = 0;
  int32_t den = 1;
  double value() const { return static_cast<double>(num) / den; }
};

// "25", "30000/1001", "29.97", "12.5". The decimal forms of the NTSC rates
// (23.976, 23.98, 29.97, 47.952, 59.94, 119.88) read as N*1000/1001, which is
// what anyone who types them means; other decimals read exactly. nullopt for
// anything else, and for rates that are not positive and finite.
std::optional<FrameRate> ParseFrameRate(std::string_view text);

// A rate as a person reads it: "25", "12.5", "29.97 (30000/1001)": at most
// three decimals, and the fraction in lowest terms when the decimals are
// not the whole story. A zero denominator prints "unknown".
std::string FormatFrameRate(FrameRate rate);
// A rate stored as a double (as a project stores it): written as the
// nearest N/1, N/2 or N*1000/1001 when it is one to within a millionth,
// else with up to three decimals.
std::string FormatFrameRate(double fps);

}  // namespace seix
