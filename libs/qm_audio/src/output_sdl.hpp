// SDL2's side of the output, for the library's own tests: the device of a
// running stream, so that a test can report its loss the way SDL does.
#pragma once

#include <SDL.h>

#include <string>

#include "qm_audio/output.hpp"

namespace qm_audio::output::sdl {

// The device a stream built by `sdl_facility()` plays on.
SDL_AudioDeviceID device_of(const Stream& stream);

// The short name of an SDL sample format ("f32", "i16", "u8", "i16be" ...).
std::string format_name(SDL_AudioFormat format);

}  // namespace qm_audio::output::sdl
