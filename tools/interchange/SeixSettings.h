// The seix settings other formats have no field for, as one JSON object
// that rides along in the format's own place for foreign data (OTIO
// metadata "seix", an MLT property "seix:item"), so a round trip through
// the format loses nothing. Source strings in it are relative to the
// document, as the format's own references are.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tools/interchange/Format.h"

namespace seix::interchange {

using Json = nlohmann::ordered_json;

// Reading fields of any JSON value: the value, or `fallback` (null, "")
// when `j` is no object, lacks the key or holds another type.
const Json& Field(const Json& j, const char* key);
int32_t Int(const Json& j, const char* key, int32_t fallback);
uint16_t Int16(const Json& j, const char* key, uint16_t fallback);
double Number(const Json& j, const char* key, double fallback);
bool Bool(const Json& j, const char* key, bool fallback);
std::string Text(const Json& j, const char* key);

Json ClipSettings(const Clip& clip, const WriteContext& context);
// Applies what `settings` holds to `clip`; fields it lacks stay as they are.
void ReadClipSettings(const Json& settings, const ReadContext& context, Clip* clip, Warnings& warnings,
                      const std::string& what);

Json OutputSettings(const Output& output, const WriteContext& context);
void ReadOutputSettings(const Json& settings, const ReadContext& context, Output* output);

// A seix source for the document: relative paths re-based to its folder,
// the query kept; empty stays empty.
std::string SourceForDocument(const std::string& source, const WriteContext& context);
std::string SourceFromDocument(const std::string& source, const ReadContext& context);

}  // namespace seix::interchange
