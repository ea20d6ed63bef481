// Key pressure played block by block, and what the plug-in must send for it in either format: for a
// key that holds sounding notes, once for each pitch they sound at, oldest first; for a key that
// holds nothing, at the pitch a note-on of it would go out at, if that is in range. Each case
// starts on a new instance at the default of +12.
#pragma once

#include "MidiEvents.h"

#include <optional>
#include <vector>

namespace veyrant::test
{
struct KeyPressureCase
{
    struct Block
    {
        std::vector<MidiEvent> in;
        std::vector<MidiEvent> out;
        std::optional<int> transpose = {}; // set before the block
        bool bypassed = false;
    };

    const char* what;
    std::vector<Block> blocks;
};

inline std::vector<KeyPressureCase> keyPressureCases()
{
    return {
        { "on a held key",
          { { { noteOn (0, 60, 100), keyPressure (0, 60, 20, 7) },
              { noteOn (0, 72, 100), keyPressure (0, 72, 20, 7) } } } },
        { "on a key held twice at two amounts: once for each pitch, oldest first",
          { { { noteOn (1, 60, 100) }, { noteOn (1, 72, 100) } },
            { { noteOn (1, 60, 90), keyPressure (1, 60, 33, 5) },
              { noteOn (1, 67, 90), keyPressure (1, 72, 33, 5), keyPressure (1, 67, 33, 5) },
              7 },
            { { noteOff (1, 60), keyPressure (1, 60, 34, 1) }, { noteOff (1, 72), keyPressure (1, 67, 34, 1) } } } },
        { "on a key held twice at one amount: once",
          { { { noteOn (2, 40, 100), noteOn (2, 40, 90), keyPressure (2, 40, 1, 2) },
              { noteOn (2, 52, 100), noteOn (2, 52, 90), keyPressure (2, 52, 1, 2) } } } },
        { "on a key that holds nothing: where its note-on would go",
          { { { keyPressure (3, 60, 50) }, { keyPressure (3, 72, 50) } },
            { { keyPressure (3, 60, 51) }, { keyPressure (3, 55, 51) }, -5 } } },
        { "on a key that holds nothing and would leave the range: dropped",
          { { { keyPressure (4, 120, 50), keyPressure (4, 115, 50) }, { keyPressure (4, 127, 50) } } } },
        { "on a key whose only note went out of range: nothing, wherever its note-on would go now",
          { { { noteOn (5, 120, 100), keyPressure (5, 120, 9) }, {} },
            { { keyPressure (5, 120, 10) }, {}, -12 },
            { { noteOff (5, 120), keyPressure (5, 120, 11) }, { keyPressure (5, 108, 11) } } } },
        { "during a bypass: on the pitch a key held before it sounds at, and untransposed for the rest",
          { { { noteOn (6, 60, 100) }, { noteOn (6, 72, 100) } },
            { { keyPressure (6, 60, 70), keyPressure (6, 61, 70), noteOn (6, 62, 80, 3), keyPressure (6, 62, 71, 4) },
              { keyPressure (6, 72, 70), keyPressure (6, 61, 70), noteOn (6, 62, 80, 3), keyPressure (6, 62, 71, 4) },
              {},
              true },
            { { keyPressure (6, 62, 72), keyPressure (6, 60, 72) },
              { keyPressure (6, 62, 72), keyPressure (6, 72, 72) } } } },
    };
}
} // namespace veyrant::test
