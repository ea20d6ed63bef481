// The audio thread's blocks while the message thread moves the parameter as the slider does,
// restores and saves state, and automation arrives with the blocks on the audio thread itself, as
// the framework's VST 3 client applies it. Under ThreadSanitizer this is the race test; every
// block is also checked, so a torn or half-restored value shows as a wrong note too.
#include "ProcessorParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <iostream>
#include <random>
#include <thread>

namespace
{
constexpr int blockSize = 256;

// The only values anyone sets, by move, automation or restore. The default, 12, is not one of them,
// so a restore that passes through it or a refused block that resets the parameter shows as a note
// shifted by a value nobody set.
constexpr std::array<int, 5> valuesSet { -24, -5, 0, 7, 24 };

float anyValueSet (std::mt19937& rng)
{
    return (float) veyrant::facts::normalisedTranspose (valuesSet[rng() % valuesSet.size()]);
}

juce::MidiMessage note (bool on, int key)
{
    return on ? juce::MidiMessage::noteOn (1, key, (juce::uint8) 100)
              : juce::MidiMessage::noteOff (1, key, (juce::uint8) 0);
}
} // namespace

TEST (Threads, BlocksRunWhileTheParameterMovesAndStateIsRestored)
{
    const juce::ScopedJuceInitialiser_GUI framework; // this thread is the message thread
    const std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto& parameter = veyrant::test::transposeParameter (*processor);
    processor->prepareToPlay (48000.0, blockSize);

    std::vector<juce::MemoryBlock> states;
    for (const auto semitones : valuesSet)
    {
        veyrant::test::setTranspose (*processor, semitones);
        processor->getStateInformation (states.emplace_back());
    }

    std::atomic<bool> messageThreadDone { false };
    std::atomic<int> blocks { 0 };
    std::string fault; // written by the audio thread only, read after it has joined

    std::thread audioThread (
        [&]
        {
            std::mt19937 rng (1);
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> audio (0, blockSize);
            int heldKey = -1, heldOutput = -1;

            const auto outputOf = [&] (const juce::MidiBuffer& buffer)
            {
                std::vector<juce::MidiMessage> out;
                for (const auto m : buffer)
                    out.push_back (m.getMessage());
                return out;
            };

            while (fault.empty() && (! messageThreadDone.load() || blocks.load() < 1000))
            {
                if (rng() % 8 == 0)
                    parameter.setValueNotifyingHost (anyValueSet (rng));

                // Keys 30..97 stay in range whatever the parameter says.
                const auto key = 30 + (int) (rng() % 68);
                midi.clear();

                if (heldKey >= 0)
                {
                    midi.addEvent (note (false, heldKey), 3);
                    processor->processBlock (audio, midi);
                    const auto out = outputOf (midi);
                    if (out.size() != 1 || ! out[0].isNoteOff() || out[0].getNoteNumber() != heldOutput)
                        fault = "a note-off held across blocks did not end the note its note-on sent";
                    heldKey = -1;
                }
                else
                {
                    const auto holds = rng() % 2 == 0;
                    midi.addEvent (note (true, key), 1);
                    if (! holds)
                        midi.addEvent (note (false, key), 2);
                    processor->processBlock (audio, midi);

                    const auto out = outputOf (midi);
                    const auto shift = out.empty() ? 99 : out[0].getNoteNumber() - key;
                    if (out.size() != (holds ? 1u : 2u) || ! out[0].isNoteOn() ||
                        std::find (valuesSet.begin(), valuesSet.end(), shift) == valuesSet.end() ||
                        (! holds && (! out[1].isNoteOff() || out[1].getNoteNumber() != key + shift)))
                        fault =
                            "a block did not shift its note by one of the values set, but by " + std::to_string (shift);

                    if (holds)
                    {
                        heldKey = key;
                        heldOutput = key + shift;
                    }
                }

                ++blocks;
            }
        });

    std::mt19937 rng (2);
    juce::MemoryBlock saved;

    constexpr int messageThreadActions = 20000;
    for (int i = 0; i < messageThreadActions; ++i)
    {
        switch (rng() % 4)
        {
            case 0: // the slider dragged
                parameter.beginChangeGesture();
                for (int step = 0; step < 4; ++step)
                    parameter.setValueNotifyingHost (anyValueSet (rng));
                parameter.endChangeGesture();
                break;
            case 1: // a damaged project: the plug-in refuses it
                processor->setStateInformation (states[0].getData(), (int) states[0].getSize() / 2);
                break;
            case 2:
            {
                const auto& state = states[rng() % states.size()];
                processor->setStateInformation (state.getData(), (int) state.getSize());
                break;
            }
            default:
                processor->getStateInformation (saved);
                break;
        }
    }

    messageThreadDone = true;
    audioThread.join();

    std::cout << blocks.load() << " blocks ran against " << messageThreadActions << " message thread actions"
              << std::endl;
    EXPECT_EQ (fault, "");
    EXPECT_GE (blocks.load(), 1000);
}
