// The plug-in's parameter as tests and fuzzers reach it through the framework's AudioProcessor API.
#pragma once

#include "VeyrantFacts.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <stdexcept>

namespace veyrant::test
{
// The processor's "Transpose" parameter, found by its ID as the framework's clients find it.
inline juce::AudioParameterInt& transposeParameter (juce::AudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
        if (auto* p = dynamic_cast<juce::AudioParameterInt*> (parameter);
            p != nullptr && p->paramID == facts::transposeId)
            return *p;
    throw std::logic_error ("the processor has no Transpose parameter");
}

// "Transpose" moved as the editor or the host moves it.
inline void setTranspose (juce::AudioProcessor& processor, int semitones)
{
    transposeParameter (processor).setValueNotifyingHost ((float) facts::normalisedTranspose (semitones));
}
} // namespace veyrant::test
