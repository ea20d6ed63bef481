// The editor's look pinned down by a picture kept in the repository: what it draws is compared with
// that picture pixel by pixel, with room only for antialiased edges to differ a little. A wrong
// caption, font, weight, size or position shows as a run of pixels far from the reference.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace veyrant::test
{
// The editor draws in the platform's default sans-serif face, which the framework picks among all
// the fonts it finds, Verdana or Liberation Sans before DejaVu Sans. Reading fonts only from the
// folder of fonts-dejavu-core (installed by scripts/deps.sh) draws the same picture on any machine
// set up by the script, whatever else it has installed. The framework scans the fonts once, when
// text is first drawn, so this must run before.
inline ::testing::AssertionResult useOnlyTheDejaVuFonts()
{
    const juce::File folder ("/usr/share/fonts/truetype/dejavu");
    for (const auto* name : { "DejaVuSans.ttf", "DejaVuSans-Bold.ttf" })
        if (! folder.getChildFile (name).existsAsFile())
            return ::testing::AssertionFailure() << "no " << name << " in " << folder.getFullPathName()
                                                 << ": scripts/deps.sh installs fonts-dejavu-core";

    setenv ("JUCE_FONT_PATH", folder.getFullPathName().toRawUTF8(), 1);
    return ::testing::AssertionSuccess();
}

inline void writePng (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// The reference picture of the editor (tests/editor/reference/): the one the build names, or for a
// program run on the companion bundle, the one VEYRANT_EDITOR_REFERENCE names in the environment.
inline juce::File referencePicture()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("VEYRANT_EDITOR_REFERENCE", {});
    return juce::File (fromEnvironment.isNotEmpty() ? fromEnvironment : juce::String (VEYRANT_EDITOR_REFERENCE));
}

// Compares `picture` with the reference picture of the editor. On a difference it leaves `name`.png, what was drawn,
// and `name`-difference.png, the pixels that differ in red over a dimmed reference, in the test artefacts. When the
// look is changed on purpose, the new `name`.png, once checked by eye, becomes the reference.
inline ::testing::AssertionResult matchesTheReference (const juce::Image& picture, const juce::String& name)
{
    // Antialiased edges may shift by a few levels between renderers; a glyph that moved or changed
    // shape differs by far more.
    constexpr int tolerance = 16;

    const auto artefacts = juce::File (VEYRANT_TEST_ARTEFACTS);
    const auto drawn = artefacts.getChildFile (name + ".png");
    const auto difference = artefacts.getChildFile (name + "-difference.png");
    difference.deleteFile();
    writePng (picture, drawn);

    const auto reference = juce::ImageFileFormat::loadFrom (referencePicture());
    if (! reference.isValid())
        return ::testing::AssertionFailure() << "cannot read " << referencePicture().getFullPathName();
    if (reference.getBounds() != picture.getBounds())
        return ::testing::AssertionFailure()
               << "drawn " << picture.getWidth() << "x" << picture.getHeight() << ", the reference is "
               << reference.getWidth() << "x" << reference.getHeight();

    juce::Image map (juce::Image::RGB, picture.getWidth(), picture.getHeight(), false);
    int differing = 0, largest = 0;
    juce::Point<int> first;

    for (int y = 0; y < picture.getHeight(); ++y)
    {
        for (int x = 0; x < picture.getWidth(); ++x)
        {
            const auto a = picture.getPixelAt (x, y), b = reference.getPixelAt (x, y);
            const auto distance = std::max ({ std::abs (a.getRed() - b.getRed()),
                                              std::abs (a.getGreen() - b.getGreen()),
                                              std::abs (a.getBlue() - b.getBlue()) });
            largest = std::max (largest, distance);

            if (distance > tolerance)
            {
                if (differing++ == 0)
                    first = { x, y };
                map.setPixelAt (x, y, juce::Colours::red);
            }
            else
            {
                map.setPixelAt (x, y, b.withMultipliedBrightness (0.4f));
            }
        }
    }

    if (differing == 0)
        return ::testing::AssertionSuccess();

    writePng (map, difference);
    return ::testing::AssertionFailure() << differing << " pixels differ from the reference by more than " << tolerance
                                         << " levels (at most " << largest << ", the first at " << first.toString()
                                         << "); see " << difference.getFullPathName();
}
} // namespace veyrant::test
