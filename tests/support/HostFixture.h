// The built Veyrant.vst3, loaded once per test program through the project's host layer, and a
// fresh, started instance for each test.
#pragma once

#include "HostParameters.h"
#include "MidiEvents.h"
#include "VstHost.h"

#include <gtest/gtest.h>

namespace veyrant::test
{
inline std::unique_ptr<host::Module> loadModule (const std::string& path)
{
    std::string error;
    auto loaded = host::Module::load (path, error);
    if (loaded == nullptr)
        throw std::runtime_error (path + ": " + error);
    return loaded;
}

inline host::Module& builtModule()
{
    static const auto module = loadModule (host::defaultBundlePath());
    return *module;
}

// The companion bundle with audio buses, built beside Veyrant.
inline host::Module& audioThruModule()
{
    static const auto module = loadModule (host::audioThruBundlePath());
    return *module;
}

// A new instance of the built bundle, started unless `start` is false; what fails is the test's.
inline std::unique_ptr<host::Plugin> newInstance (bool start = true)
{
    std::string error;
    auto plugin = host::Plugin::create (builtModule(), error);
    if (plugin == nullptr)
        ADD_FAILURE() << error;
    else if (start && ! plugin->start())
        ADD_FAILURE() << "the instance did not start";
    return plugin;
}

inline std::unique_ptr<host::Plugin> newAudioThruInstance (bool start = true)
{
    std::string error;
    auto plugin = host::Plugin::create (audioThruModule(), error, facts::audioThruName);
    if (plugin == nullptr)
        ADD_FAILURE() << error;
    else if (start && ! plugin->start())
        ADD_FAILURE() << "the instance did not start";
    return plugin;
}

class HostTest : public ::testing::Test
{
protected:
    void SetUp() override { startNewInstance(); }

    // Replaces the test's instance with a new one, started.
    void startNewInstance()
    {
        plugin = newInstance();
        ASSERT_NE (plugin, nullptr);
    }

    std::vector<host::MidiEvent> play (const std::vector<host::MidiEvent>& in,
                                       const std::vector<host::ParamPoint>& changes = {})
    {
        return plugin->process (512, in, changes);
    }

    std::unique_ptr<host::Plugin> plugin;
};

} // namespace veyrant::test
