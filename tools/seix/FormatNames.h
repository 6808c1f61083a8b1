// The framework's pixel-format and sample-format codes by the names people
// know them by (libav's: yuv420p, rgba, s16, flt), both ways. The project
// stores codes; the commands take and print names, and still take codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace seix {

// A name ("yuv420p") or a code ("0"; "-1" = no conversion); nullopt for
// a name without a framework code.
std::optional<int32_t> PixelFormatCode(const std::string& text);
// "yuv420p", "none" for -1, "code N" for a code without a name.
std::string PixelFormatName(int32_t code);
// Every name PixelFormatCode takes, space-separated.
std::string PixelFormatNames();

// A name ("s16", "flt" or "float", "dbl" or "double", "u8", "s8", "u16",
// "s32", "u32") or a code ("3").
std::optional<int32_t> SampleFormatCode(const std::string& text);
// "s16"; "default" for 0; "code N" for a code without a name.
std::string SampleFormatName(int32_t code);
std::string SampleFormatNames();

}  // namespace seix
