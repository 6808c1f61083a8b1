// A change the page asks for, as JSON, carried out through
// ISimpleEditTimeLine. The interface cannot read effects, watermarks or the
// media information back, so where an item must be rebuilt (a move, a
// changed effect or watermark) its content comes from the module's reader's
// view of the current version (`model`) and is inserted again operation by
// operation.
//
//   {"op":"trim","item":1,"start":500,"end":4000}       end -1 = to the media's end
//   {"op":"move","from":2,"to":0}                       to = index after the move
//   {"op":"fade","item":0,"in":800,"out":600}
//   {"op":"volume","item":0,"value":0.8}
//   {"op":"crop","item":0,"left":0,"top":0,"right":0,"bottom":0}
//   {"op":"deinterlace","item":0,"value":1}
//   {"op":"add","source":"media/b.mp4","at":1}             at -1 or none = append
//   {"op":"remove","item":0}
//   {"op":"replace_audio","item":0,"source":"media/music.wav","loop":true}   source "" removes it
//   {"op":"add_effect","item":0,"name":"hue","start":0,"duration":-1,"params":{"s":"0"}}
//   {"op":"set_effect","item":0,"effect":0, ...as add_effect}
//   {"op":"remove_effect","item":0,"effect":0}
//   {"op":"add_watermark","item":0,"source":"","text":"Title","x":0,"y":24,"xAlign":2,"yAlign":3,...}
//   {"op":"set_watermark","item":0,"watermark":0, ...as add_watermark}
//   {"op":"remove_watermark","item":0,"watermark":0}
//
// Media a change names (watermark pictures, replacement sound, new items)
// must be an existing file inside the project's folder, named relative to
// it as the tool names a source.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "plugin/AVBased.h"
#include "timeline/SimpleEditTimeLine.h"

namespace seix::serve {

// Raises ChangeError when the change is malformed or the module refuses an
// operation; the editing copy may then be half changed (the caller restores it).
void ApplyChange(AVBased::ISimpleEditTimeLine& timeline, const AVBased::CSimpleEditTimeLine& model,
                 const nlohmann::json& change, const std::string& project_folder);

// `source` as a change gives it, checked: the file it names (as the tool
// reads a source string, relative to `project_folder`) is a regular file
// inside `project_folder`, links resolved. Returns it as it is stored: a
// plain path relative to the folder, a prefixed one as given; ChangeError
// otherwise.
std::string CheckedMediaPath(const std::string& source, const std::string& project_folder);

}  // namespace seix::serve
