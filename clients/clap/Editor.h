// The plug-in's editor in a window the host gives it, as CLAP's gui extension offers it: embedded in
// an X11 window on Linux and a Win32 one on Windows, at its own fixed size.
#pragma once

#include <clap/clap.h>
#include <juce_audio_processors/juce_audio_processors.h>

// The system's window headers, which the framework's scale-factor helpers use, as its clients
// include them.
#include <juce_audio_plugin_client/detail/juce_IncludeSystemHeaders.h>
#include <juce_audio_plugin_client/detail/juce_PluginScaleFactorUtilities.h>

#include <memory>

namespace veyrant::clap
{
class Instance;

class Editor
{
public:
    static const clap_plugin_gui* extension();

    explicit Editor (Instance& instance);
    ~Editor();

    bool isOpen() const noexcept { return view != nullptr; }

private:
    struct Callbacks;

    juce::AudioProcessor& processor;
    std::unique_ptr<juce::AudioProcessorEditor> view;
    juce::detail::PluginScaleFactorManager scale;
};
} // namespace veyrant::clap
