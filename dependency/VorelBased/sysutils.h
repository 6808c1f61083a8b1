// Byte-string utilities: searching, cutting, splitting, integer text, and
// the conversion of UTF-8 file names to the system's narrow character set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace AVBased {

// UTF-8 to the process's narrow character set (a C/POSIX locale counts as
// UTF-8); empty when a conversion step fails.
std::string Utf8ToAnsi(const std::string& utf8);
// NUL-terminated UTF-16; null when the conversion fails.
std::unique_ptr<char16_t[]> Utf8ToWide(const char* utf8);
// NUL-terminated narrow text; null when the conversion fails.
std::unique_ptr<char[]> WideToAnsi(const char16_t* wide);

// Index of the first occurrence; -1 when none or either text is empty.
int32_t FindString(const std::string& haystack, const std::string& needle);
std::string LeftString(const std::string& s, uint32_t count);
std::string MidString(const std::string& s, uint32_t position);
// Pieces between delimiter bytes of `delimiters`; no empty pieces.
std::vector<std::string> SplitString(const std::string& s, const std::string& delimiters);
std::string IntToString(int32_t value);

}  // namespace AVBased
