// What a host sees of Veyrant, for everything outside the plug-in's own source file: the host
// layers, tools, tests, fuzzers and benchmarks. The plug-in itself is one self-contained file and
// keeps its own copy of each fact; the tests through the built bundles pin that the two agree. The
// version and the LV2 URI are the exception: CMake hands both the same value.
#pragma once

#include <cmath>
#include <cstdint>

namespace veyrant::facts
{
constexpr auto version = VEYRANT_VERSION;

// "Transpose", in semitones: the plug-in's one parameter of its own, and its ID in the framework's
// parameter store and saved state.
constexpr auto transposeId = "transpose";
constexpr int minTranspose = -24;
constexpr int maxTranspose = 24;
constexpr int defaultTranspose = 12;

// The parameter's normalised value, as a host sends it and reads it back, for `semitones` (a
// fraction of a semitone beside a step is a value a host may send too).
constexpr double normalisedTranspose (double semitones)
{
    return (semitones - minTranspose) / double (maxTranspose - minTranspose);
}

// The semitones that a normalised value stands for, before the parameter rounds them.
constexpr double semitonesFromNormalised (double normalised)
{
    return minTranspose + normalised * (maxTranspose - minTranspose);
}

// The step that a normalised value selects: the nearest, as the parameter rounds.
inline int transposeFromNormalised (double normalised)
{
    return (int) std::lround (semitonesFromNormalised (normalised));
}

// The VST 3 parameter IDs: "Transpose", the framework's hash of its ID "transpose", and the
// framework's "Bypass".
constexpr std::uint32_t transposeParamId = 1052964665;
constexpr std::uint32_t bypassParamId = 0x62797073;

// How many note-ons of one key the plug-in remembers before it swallows more.
constexpr int notesRememberedPerKey = 32;

// The most events a block gives back to a host: the framework's VST 3 client cuts the rest, and the
// note-offs owed after a reset that do not fit beside a block's own events wait for the next block.
constexpr int maxEventsPerBlock = 2048;

constexpr auto vst3BundleName = "Veyrant.vst3";

// The companion for hosts that open no plug-in without audio buses: its name as hosts show it and
// its bundle, and its plug-in code, the last word of both its class IDs (Veyrant's is "XVBo").
constexpr auto audioThruName = "Veyrant Audio Thru";
constexpr auto audioThruBundleName = "Veyrant Audio Thru.vst3";
constexpr std::uint32_t audioThruPluginCode = 0x58564261; // "XVBa"
constexpr auto lv2BundleName = "Veyrant.lv2";

constexpr auto lv2Uri = VEYRANT_LV2_URI;

// The CLAP plug-in's ID, which hosts keep in their projects: never to change.
constexpr auto clapId = "tolvane.veyrant";
constexpr auto clapFileName = "Veyrant.clap";
// "Transpose" as an LV2 host sets it: the symbol of its input control port.
constexpr auto lv2TransposePort = "transpose";
constexpr auto lv2StateKey = VEYRANT_LV2_URI ":StateString";
} // namespace veyrant::facts
