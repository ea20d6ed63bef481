// The built Veyrant.clap, loaded once per test program through the project's CLAP host layer, and a
// fresh, started instance for each test.
#pragma once

#include "ClapHost.h"
#include "VeyrantFacts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <utility>

namespace veyrant::host
{
inline void PrintTo (const ClapEvent& e, std::ostream* out)
{
    *out << "{type " << e.type << " @" << e.time;
    if (e.type <= CLAP_EVENT_NOTE_EXPRESSION)
        *out << " id " << e.noteId << " port " << e.port << " ch " << e.channel << " key " << e.key << " value "
             << e.value;
    if (e.type == CLAP_EVENT_NOTE_EXPRESSION)
        *out << " expression " << e.expression;
    if (e.type >= CLAP_EVENT_PARAM_VALUE && e.type <= CLAP_EVENT_PARAM_GESTURE_END)
        *out << " parameter " << e.parameter << " value " << e.value;
    for (const auto b : e.midi)
        *out << " " << std::hex << (int) b << std::dec;
    if (e.flags != 0)
        *out << " flags " << e.flags;
    *out << "}";
}
} // namespace veyrant::host

namespace veyrant::test
{
// Sets the scale of the plug-in's open editor, as a host does whose window system counts physical
// pixels, and expects the editor's size at that scale and the host asked to make its window so.
inline void expectTheSizeToFollowTheScale (host::ClapPlugin& plugin,
                                           host::ClapEditorWindow& window,
                                           double scale,
                                           std::pair<std::uint32_t, std::uint32_t> size)
{
    EXPECT_TRUE (plugin.resizeRequests().empty());
    const auto* gui = plugin.extension<clap_plugin_gui> (CLAP_EXT_GUI);
    const auto* p = &plugin.plugin();
    ASSERT_TRUE (gui->set_scale (p, scale));
    window.runFor (200);
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE (gui->get_size (p, &w, &h));
    EXPECT_EQ (std::pair (w, h), size);
    const auto asked = plugin.resizeRequests();
    ASSERT_FALSE (asked.empty());
    EXPECT_EQ (asked.back(), size);
    EXPECT_FALSE (gui->set_scale (p, 0.0));
}

inline host::ClapModule& builtClap()
{
    static const auto module = []
    {
        std::string error;
        auto loaded = host::ClapModule::load (host::defaultClapPath(), error);
        if (loaded == nullptr)
            throw std::runtime_error (error);
        return loaded;
    }();
    return *module;
}

// A new instance of the built module, started unless `start` is false; what fails is the test's.
inline std::unique_ptr<host::ClapPlugin> newClapInstance (bool start = true, const host::ClapHostOffers& offers = {})
{
    std::string error;
    auto plugin = host::ClapPlugin::create (builtClap(), error, facts::clapId, offers);
    if (plugin == nullptr)
        ADD_FAILURE() << error;
    else if (start && ! plugin->start())
        ADD_FAILURE() << "the instance did not start";
    return plugin;
}

inline host::ClapEvent transposeEvent (double semitones, std::uint32_t at = 0)
{
    return host::clapParameter (at, facts::transposeParamId, semitones);
}

class ClapTest : public ::testing::Test
{
protected:
    void SetUp() override { startNewInstance(); }

    void startNewInstance (const host::ClapHostOffers& offers = {})
    {
        plugin = newClapInstance (true, offers);
        ASSERT_NE (plugin, nullptr);
    }

    std::vector<host::ClapEvent> play (const std::vector<host::ClapEvent>& in, std::uint32_t numFrames = 512)
    {
        return plugin->process (numFrames, in);
    }

    std::unique_ptr<host::ClapPlugin> plugin;
};
} // namespace veyrant::test
