// The notes of a file before and after, one above the other on a shared time axis, as a PNG.
#pragma once

#include "Render.h"

namespace veyrant::render
{
// Returns the PNG's bytes; `settings` says what the plug-in was set to, for the title of "after".
std::vector<std::uint8_t> drawPianoRoll (const SmfFile& before, const RenderResult& after, const std::string& settings);
} // namespace veyrant::render
