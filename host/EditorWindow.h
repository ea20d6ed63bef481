// The plug-in's editor view opened in a real window, as hosts open it: on Linux an X11 window with
// the run loop that Linux hosts give their plug-ins (file-descriptor handlers and timers), on
// Windows a window of the host's own with its message loop; and a screenshot of what it shows.
#pragma once

#include "XErrors.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace veyrant::host
{
class EditorWindow
{
public:
    // Creates the controller's "editor" view and attaches it to a new window (on Linux, on $DISPLAY,
    // meeting X protocol errors as `xErrors` says). On failure returns null and says why in `error`.
    static std::unique_ptr<EditorWindow>
    open (Steinberg::Vst::IEditController& controller, std::string& error, XErrors xErrors = XErrors::carryOn);
    ~EditorWindow(); // removes the view and closes the window, as a host does

    Steinberg::IPlugView& view() const;
    Steinberg::ViewRect size() const;

    // Runs the host's run loop: on Linux the plug-in's file-descriptor handlers and timers, on
    // Windows the thread's messages.
    void runFor (int milliseconds);

    // What the window shows, as 0xAARRGGBB pixels row by row.
    struct Picture
    {
        int width = 0, height = 0;
        std::vector<std::uint32_t> pixels;

        std::uint32_t at (int x, int y) const { return pixels[(size_t) (y * width + x)]; }

        // How many pixels of the rectangle are within `tolerance` levels of `argb` in every channel.
        int countNear (int x0, int y0, int w, int h, std::uint32_t argb, int tolerance) const
        {
            int count = 0;
            for (int y = std::max (0, y0); y < std::min (height, y0 + h); ++y)
                for (int x = std::max (0, x0); x < std::min (width, x0 + w); ++x)
                    count += near (at (x, y), argb, tolerance) ? 1 : 0;
            return count;
        }

        static bool near (std::uint32_t a, std::uint32_t b, int tolerance)
        {
            for (const auto shift : { 0, 8, 16 })
                if (std::abs ((int) ((a >> shift) & 0xff) - (int) ((b >> shift) & 0xff)) > tolerance)
                    return false;
            return true;
        }
    };
    Picture capture() const;

    struct Impl;

private:
    explicit EditorWindow (std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl;
};
} // namespace veyrant::host
