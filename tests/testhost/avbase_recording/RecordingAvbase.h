// A stand-in for the framework's base library: the five avbase factories,
// whose objects record every call and do the least work that keeps frames
// meaningful. Built as libavbase.so (same SONAME as the real library) in a
// directory of its own: a test executable linked with it has it loaded
// before it dlopens the module, so the module's dependency on libavbase.so
// resolves to this one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace avbase_recording {

// Every factory call and every call on a made object, in order, e.g.
// "CreateImageConverterEx 30 640 480 0", "Convert 1", "SetVolume 0.5",
// "Resample 48000", "SetCropLeft 4", "ApplyCrop", "Release converter".
std::vector<std::string>& Calls();
// Calls whose text starts with `prefix`.
size_t Count(const std::string& prefix);
// Forgets the calls and every failure set.
void Reset();
// Makes a factory ("CreateImageConverterEx", "CreateImageConverter",
// "CreateAudioResampler", "CreateImageDeinterlace",
// "CreateRawVideoFrameCropPan") or an operation ("Convert", "Resample",
// "Deinterlace", "ApplyCrop") answer null while `fail` is set.
void SetFailing(const std::string& name, bool fail);
// Objects made by the factories and not released yet.
int LiveObjects();

// Asked, besides SetFailing, at every factory and at every operation that can
// fail (the names above, and "DeinterlaceInPlace"); true makes that call
// fail. Null removes the hook.
using FaultHook = bool (*)(const char* name);
void SetFaultHook(FaultHook hook);
// Called on entering and leaving every factory and object operation, so that
// a test can tell this library's work from the module's. Null removes them.
void SetHostScopeHooks(void (*enter)(), void (*leave)());

}  // namespace avbase_recording
