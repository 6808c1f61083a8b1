/*
 * Placeholders for the xmeml format: reading and writing both throw ToolError whatever they are
 * given.
 */
#include "tools/interchange/Format.h"
#include "tools/seix/Session.h"
namespace seix::interchange {
Timeline ReadXmeml(const std::string&, const ReadContext&, Warnings&) { throw ToolError("xmeml: not yet"); }
std::string WriteXmeml(const Timeline&, const WriteContext&, Warnings&) { throw ToolError("xmeml: not yet"); }
}
