/*
 * Runs the project check without decoding media and sorts its findings into one list for each item
 * and one for the project.
 */
#include "tools/serve/Findings.h"

#include "tools/seix/ProjectCheck.h"

namespace seix::serve {

PageFindings CheckVersion(AVBased::IAVHost* host, const std::string& file, const std::string& shown,
                          size_t item_count) {
  PageFindings out;
  out.items.resize(item_count);
  CheckOptions options;
  options.decode_media = false;  // a page opens at once; a render finds a short delivery itself
  const ProjectFindings found = CheckProject(host, file, options);
  if (!found.unreadable.empty()) out.project.push_back(found.unreadable);
  for (const Finding& f : found.findings) {
    // With 3 items, a finding for item 3 or -1, or one with a row, goes to the project list.
    if (f.item >= 0 && static_cast<size_t>(f.item) < item_count && f.row == 0)
      out.items[static_cast<size_t>(f.item)].push_back(f.text);
    else
      out.project.push_back(FormatFinding(shown, f));
  }
  return out;
}

}  // namespace seix::serve
