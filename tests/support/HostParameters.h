// The plug-in's parameters as a VST 3 host automates them and reads them back through the project's
// host layer.
#pragma once

#include "VstHost.h"

namespace veyrant::test
{
// A point that moves "Transpose" to `semitones` at sample `at` of the block.
inline host::ParamPoint transposeTo (double semitones, int at = 0)
{
    return { facts::transposeParamId, at, facts::normalisedTranspose (semitones) };
}

// A point that switches the host's bypass on or off at sample `at` of the block.
inline host::ParamPoint bypass (bool on, int at = 0)
{
    return { facts::bypassParamId, at, on ? 1.0 : 0.0 };
}

// The semitones that "Transpose" shows a host, before any rounding.
inline double shownTranspose (const host::Plugin& plugin)
{
    return facts::semitonesFromNormalised (plugin.parameter (facts::transposeParamId));
}

inline bool shownBypassed (const host::Plugin& plugin)
{
    return plugin.parameter (facts::bypassParamId) >= 0.5;
}
} // namespace veyrant::test
