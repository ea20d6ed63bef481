// A small file that shows what the plug-in does: a scale, a chord, a note held across a change at
// bar 3 and notes that leave the range at +12, over a bass track with a controller and a program.
#pragma once

#include "StandardMidiFile.h"

namespace veyrant::render
{
SmfFile makeDemo();
} // namespace veyrant::render
