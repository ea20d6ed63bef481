/*
 * Checks that the plug-in links, by creating its processor and reading its name.
 */
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

TEST (Smoke, Links)
{
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    EXPECT_EQ (p->getName(), "Veyrant");
}
