// Error codes of the module, and the names of the source units that raise
// them (an error's "file").
#pragma once

#include <cstdint>

namespace AVBased {

enum ErrorCode : int32_t {
  kErrBadIndex = 10021000,        // an index argument out of range
  kErrBadPointer = 10021003,      // a required pointer is null
  kErrNoMemory = 10021007,        // a buffer allocation failed
  kErrUnknown = 10021008,         // unknown exception; media could not be opened
  kErrNotImplemented = 10021009,  // an interface or operation not offered
  kErrBadSetting = 10021010,      // a timeline setting out of range
  kErrCantSave = 10021013,        // writing the project file failed
  kErrStdException = 10021015,    // a standard-library exception reached a guard
  kErrEndOfTimeline = 10021016,   // reading went past the last item
  kErrBadFile = 10021017,         // bad project file; media lacks a needed stream
};

// Source units named in error objects.
inline constexpr const char kUnitImporter[] = "SimpleEditImporter";
inline constexpr const char kUnitSysutils[] = "sysutils";
inline constexpr const char kUnitResKeeper[] = "res_keeper";
inline constexpr const char kUnitAudioFrame[] = "avbase_crawaudioframe";

}  // namespace AVBased
