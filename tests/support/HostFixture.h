// The built Veyrant.vst3, loaded once per test program through the project's host layer, and a
// fresh, started instance for each test.
#pragma once

#include "HostParameters.h"
#include "MidiEvents.h"
#include "VstHost.h"

#include <gtest/gtest.h>

namespace veyrant::test
{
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
    void SetUp() override { startNewInstance(); }

    // Replaces the test's instance with a new one, started.
    void startNewInstance()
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

    std::unique_ptr<host::Plugin> plugin;
};

} // namespace veyrant::test
