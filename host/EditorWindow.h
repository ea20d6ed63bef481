// The plug-in's editor view opened in a real X11 window, with the run loop that Linux hosts give
// their plug-ins (file-descriptor handlers and timers), and a screenshot of what the window shows.
#pragma once

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veyrant::host
{
class EditorWindow
{
public:
    // Creates the controller's "editor" view and attaches it to a new window on $DISPLAY. On failure
    // returns null and says why in `error`.
    static std::unique_ptr<EditorWindow> open (Steinberg::Vst::IEditController& controller, std::string& error);
    ~EditorWindow(); // removes the view and closes the window, as a host does

    Steinberg::IPlugView& view() const;
    Steinberg::ViewRect size() const;

    // Runs the host's run loop: the plug-in's file-descriptor handlers and timers.
    void runFor (int milliseconds);

    // What the window shows, as 0xAARRGGBB pixels row by row.
    struct Picture
    {
        int width = 0, height = 0;
        std::vector<std::uint32_t> pixels;

        std::uint32_t at (int x, int y) const { return pixels[(size_t) (y * width + x)]; }
    };
    Picture capture() const;

    struct Impl;

private:
    explicit EditorWindow (std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl;
};
} // namespace veyrant::host
