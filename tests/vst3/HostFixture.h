// The built Veyrant.vst3, loaded once per test program through the project's host layer, and a
// fresh, started instance for each test.
#pragma once

#include "VstHost.h"

#include <gtest/gtest.h>

namespace veyrant::test
{
// Loads the bundle at the first call and keeps it for later ones. If loading throws, the static
// stays uninitialised and the next call tries again.
inline host::Module& builtModule()
{
    static const auto module = []
    {
        std::string error;
        auto loaded = host::Module::load (host::defaultBundlePath(), error);
        if (loaded == nullptr)
            throw std::runtime_error (host::defaultBundlePath() + ": " + error);
        return loaded;
    }();
    return *module;
}

class HostTest : public ::testing::Test
{
protected:
    // A failed assertion here makes GoogleTest skip the test body, so tests may use plugin without
    // checking it. Each test gets its own instance, and no held note carries over.
    void SetUp() override
    {
        std::string error;
        plugin = host::Plugin::create (builtModule(), error);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (plugin->start());
    }

    std::vector<host::MidiEvent> play (const std::vector<host::MidiEvent>& in,
                                       const std::vector<host::ParamPoint>& changes = {})
    {
        return plugin->process (512, in, changes);
    }

    // Hosts send parameters normalised, so the semitones are converted here; at is the sample
    // position within the block.
    static host::ParamPoint transposeTo (int semitones, int at = 0)
    {
        return { host::Plugin::transposeId, at, host::Plugin::normalisedTranspose (semitones) };
    }

    std::unique_ptr<host::Plugin> plugin;
};

// The channel counts from 0 to 15 and fills the low four bits of the status byte: noteOn (1, 61,
// 99) is 91 3D 63 in hex.
inline host::MidiEvent noteOn (int channel, int key, int velocity, int at = 0)
{
    return { at, { (std::uint8_t) (0x90 | channel), (std::uint8_t) key, (std::uint8_t) velocity } };
}

inline host::MidiEvent noteOff (int channel, int key, int velocity = 64, int at = 0)
{
    return { at, { (std::uint8_t) (0x80 | channel), (std::uint8_t) key, (std::uint8_t) velocity } };
}

inline host::MidiEvent controller (int channel, int number, int value, int at = 0)
{
    return { at, { (std::uint8_t) (0xb0 | channel), (std::uint8_t) number, (std::uint8_t) value } };
}
} // namespace veyrant::test

namespace veyrant::host
{
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MidiEvent.
inline void PrintTo (const MidiEvent& e, std::ostream* out)
{
    *out << "@" << e.sampleOffset << ":";
    for (const auto b : e.bytes)
        *out << " " << std::hex << (int) b << std::dec;
}
} // namespace veyrant::host
