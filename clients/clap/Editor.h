// The plug-in's editor in a window the host gives it, as CLAP's gui extension offers it: embedded in
// an X11 window on Linux and a Win32 one on Windows, at its own fixed size.
#pragma once

#include <clap/clap.h>
#include <juce_audio_processors/juce_audio_processors.h>

// The system's window headers, which the framework's scale-factor helpers use, as its clients
// include them.
#include <juce_audio_plugin_client/detail/juce_IncludeSystemHeaders.h>
#include <juce_audio_plugin_client/detail/juce_PluginScaleFactorUtilities.h>
#if JUCE_WINDOWS
#include <juce_gui_basics/native/juce_WindowsHooks_windows.h>
#endif

#include <memory>

namespace veyrant::clap
{
class Instance;

class Editor final : private juce::detail::PluginScaleFactorManagerListener
{
public:
    static const clap_plugin_gui* extension();

    explicit Editor (Instance& instance);
    ~Editor() override;

    bool isOpen() const noexcept { return view != nullptr; }

private:
    struct Callbacks;

    // The editor's size changes with the scale (the host's, or on Windows the monitor's): the host
    // is asked to follow.
    void peerBoundsDidUpdate() override;

    Instance& instance;
    juce::AudioProcessor& processor;
    std::unique_ptr<juce::AudioProcessorEditor> view;
    juce::detail::PluginScaleFactorManager scale;
#if JUCE_WINDOWS
    // Keys typed into the editor reach it before the host's message loop takes them as shortcuts.
    juce::detail::WindowsHooks hooks;
#endif
};
} // namespace veyrant::clap
