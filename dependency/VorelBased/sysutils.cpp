/*
 * Converts text between encodings with iconv and does byte-wise searching, cutting and splitting.
 * File names go from UTF-8 to UTF-16 and then to the narrow set; both steps share one conversion
 * loop, and a replacement object tells it how far to skip and what to write when input is refused.
 * The string helpers count bytes, not characters, and the cutting and splitting ones stop at the
 * first NUL.
 */
#include "dependency/VorelBased/sysutils.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace AVBased {

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr char kWideCharset[] = "UTF-16BE";
#else
// The suffix fixes the machine's byte order, so units can be copied straight into char16_t and no
// byte order mark is written.
constexpr char kWideCharset[] = "UTF-16LE";
#endif

// The narrow character set file names are given in. Linux file names are
// bytes; a process that never chose a locale reports plain ASCII, and its
// names are taken as the UTF-8 bytes they are.
const char* NarrowCharset() {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || *codeset == '\0' || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 ||
      std::strcmp(codeset, "ASCII") == 0 || std::strcmp(codeset, "US-ASCII") == 0)
    return "UTF-8";
  return codeset;
}

class IconvHandle {
 public:
  IconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  ~IconvHandle() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// How many input bytes a sequence the converter refused stands for, and
// what is written in its place.
struct Replacement {
  // Must be between 1 and left: 0 would loop forever and more would wrap the caller's unsigned
  // count.
  virtual size_t Skip(const char* in, size_t left) const = 0;
  virtual void Write(std::string& out) const = 0;

 protected:
  ~Replacement() = default;
};

// Converts all of `in`; a refused or cut-off sequence is replaced, never an
// error. False only when the converter cannot be had.
bool Convert(const char* to, const char* from, const char* in, size_t in_len, const Replacement& replacement,
             std::string& out) {
  IconvHandle cd(to, from);
  if (!cd.ok()) return false;
  out.clear();
  char buffer[1024];
  char* in_ptr = const_cast<char*>(in);
  size_t in_left = in_len;
  while (in_left > 0) {
    char* out_ptr = buffer;
    size_t out_left = sizeof(buffer);
    const size_t result = iconv(cd.get(), &in_ptr, &in_left, &out_ptr, &out_left);
    // Saved at once, since the append below may change errno.
    const int error = errno;
    out.append(buffer, static_cast<size_t>(out_ptr - buffer));
    // E2BIG only means the 1024-byte buffer filled; iconv has advanced in_ptr, so the next round
    // goes on from there.
    if (result != static_cast<size_t>(-1) || error == E2BIG) continue;
    if (error != EILSEQ && error != EINVAL) return false;
    const size_t skip = replacement.Skip(in_ptr, in_left);
    in_ptr += skip;
    in_left -= skip;
    // Goes around the converter, so the bytes must already be in the target encoding.
    replacement.Write(out);
  }
  // A character set with shift states may need closing bytes to return to its initial state; a
  // null input asks iconv for them.
  char* out_ptr = buffer;
  size_t out_left = sizeof(buffer);
  if (iconv(cd.get(), nullptr, nullptr, &out_ptr, &out_left) == static_cast<size_t>(-1)) return false;
  out.append(buffer, static_cast<size_t>(out_ptr - buffer));
  return true;
}

// Malformed UTF-8: one U+FFFD per refused byte.
struct Utf8Replacement final : Replacement {
  // A cut-off E2 82 at the end gives two replacements: E2 is refused, then 82 alone.
  size_t Skip(const char*, size_t) const override { return 1; }
  void Write(std::string& out) const override {
    const char16_t unit = 0xFFFD;
    out.append(reinterpret_cast<const char*>(&unit), sizeof(unit));
  }
};

// A character the narrow set cannot hold: one '?' per character, a
// surrogate pair being one character.
struct WideReplacement final : Replacement {
  size_t Skip(const char* in, size_t left) const override {
    if (left < 2 * sizeof(char16_t)) return left < sizeof(char16_t) ? left : sizeof(char16_t);
    char16_t first = 0;
    char16_t second = 0;
    std::memcpy(&first, in, sizeof(first));
    std::memcpy(&second, in + sizeof(first), sizeof(second));
    // D83D DE00 is skipped as 4 bytes and gives one '?'; a lone D83D skips 2.
    const bool pair = first >= 0xD800 && first <= 0xDBFF && second >= 0xDC00 && second <= 0xDFFF;
    return pair ? 2 * sizeof(char16_t) : sizeof(char16_t);
  }
  void Write(std::string& out) const override { out.push_back('?'); }
};

}  // namespace

std::unique_ptr<char16_t[]> Utf8ToWide(const char* utf8) {
  if (utf8 == nullptr) return nullptr;
  std::string bytes;
  if (!Convert(kWideCharset, "UTF-8", utf8, std::strlen(utf8), Utf8Replacement(), bytes)) return nullptr;
  const size_t units = bytes.size() / sizeof(char16_t);
  auto wide = std::make_unique<char16_t[]>(units + 1);
  std::memcpy(wide.get(), bytes.data(), units * sizeof(char16_t));
  wide[units] = 0;
  return wide;
}

std::unique_ptr<char[]> WideToAnsi(const char16_t* wide) {
  if (wide == nullptr) return nullptr;
  size_t units = 0;
  while (wide[units] != 0) ++units;
  std::string narrow;
  if (!Convert(NarrowCharset(), kWideCharset, reinterpret_cast<const char*>(wide), units * sizeof(char16_t),
               WideReplacement(), narrow))
    return nullptr;
  auto result = std::make_unique<char[]>(narrow.size() + 1);
  std::memcpy(result.get(), narrow.data(), narrow.size());
  result[narrow.size()] = '\0';
  return result;
}

// Malformed bytes come out as U+FFFD, or as '?' where the narrow set lacks it, because the text
// passes through UTF-16 even when the target is UTF-8.
std::string Utf8ToAnsi(const std::string& utf8) {
  const std::unique_ptr<char16_t[]> wide = Utf8ToWide(utf8.c_str());
  if (!wide) return std::string();
  const std::unique_ptr<char[]> narrow = WideToAnsi(wide.get());
  if (!narrow) return std::string();
  return std::string(narrow.get());
}

int32_t FindString(const std::string& haystack, const std::string& needle) {
  if (haystack.empty() || needle.empty()) return -1;
  const size_t length = haystack.size();
  // A partial match restarts one byte later: "aab" in "aaab" fails at 0 and matches at 1.
  for (size_t start = 0; start < length; ++start) {
    size_t matched = 0;
    while (matched < needle.size() && start + matched < length && haystack[start + matched] == needle[matched])
      ++matched;
    if (matched == needle.size()) return static_cast<int32_t>(start);
  }
  return -1;
}

std::string LeftString(const std::string& s, uint32_t count) {
  const size_t length = std::strlen(s.c_str());
  return std::string(s.c_str(), count < length ? count : length);
}

std::string MidString(const std::string& s, uint32_t position) {
  const size_t length = std::strlen(s.c_str());
  // Position counts from 0: 1 in "abcd" gives "bcd", 4 gives nothing.
  if (position >= length) return std::string();
  return std::string(s.c_str() + position, length - position);
}

std::vector<std::string> SplitString(const std::string& s, const std::string& delimiters) {
  const char* delimiter_set = delimiters.c_str();
  std::vector<std::string> pieces;
  std::string piece;
  for (const char* at = s.c_str(); *at != '\0'; ++at) {
    // strchr would also match the terminating NUL, but the loop ends before it.
    if (std::strchr(delimiter_set, *at) != nullptr) {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      // A moved-from string has no specified content, so it is emptied before reuse.
      piece.clear();
    } else {
      piece.push_back(*at);
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

std::string IntToString(int32_t value) {
  char text[16];
  // The longest value, -2147483648, takes 11 characters, so 16 suffice; to_chars adds no NUL, so
  // result.ptr marks the end.
  const std::to_chars_result result = std::to_chars(text, text + sizeof(text), value);
  return std::string(text, result.ptr);
}

}  // namespace AVBased
