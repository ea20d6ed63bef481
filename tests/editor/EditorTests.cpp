// The editor as a person meets it, in-process through the framework: its window, its slider moved
// by mouse and keyboard and by the host, and what it draws.
#include "ProcessorHarness.h"
#include "ReferencePicture.h"

#include <gtest/gtest.h>

using namespace veyrant::test;

namespace
{
// Opaque ARGB values that the window test expects of the slider: accent on the track, bright on
// both the thumb and the text, outline around the text box.
const juce::Colour accent { 0xff87edc4 }, bright { 0xffecfff5 }, outline { 0xff49635d };

class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to come before open(), because the fonts are scanned only once, when text is first
        // drawn. A failed assertion here also keeps the test body from running.
        ASSERT_TRUE (veyrant::test::useOnlyTheDejaVuFonts());
        open();
    }

    // Asks the processor for an editor, which the fixture then owns, and borrows a pointer to its
    // only child, the slider. SetUp() calls it before each test, and a test that has called
    // close() can call it again.
    void open()
    {
        editor.reset (h.processor().createEditorAndMakeActive());
        ASSERT_NE (editor, nullptr);
        ASSERT_EQ (editor->getNumChildComponents(), 1);
        slider = dynamic_cast<juce::Slider*> (editor->getChildComponent (0));
        ASSERT_NE (slider, nullptr);
    }

    // As the framework's wrapper closes a view: the processor forgets the editor, then it goes.
    void close()
    {
        // The slider belongs to the editor, so the borrowed pointer is dropped before the editor
        // is destroyed.
        slider = nullptr;
        h.processor().editorBeingDeleted (editor.get());
        editor.reset();
    }

    void TearDown() override { close(); }

    // Finds the label among the slider's children on each call rather than keeping a pointer, and
    // throws if there is none, so callers can use the result unchecked.
    juce::Label& textBox()
    {
        for (auto* child : slider->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return *label;
        throw std::runtime_error ("the slider has no text box");
    }

    // Builds an event to hand straight to the slider's mouse handlers, with no real pointer
    // involved. The slider is both the event's component and its originator, so `at` is in slider
    // coordinates. The press position and time are the same as the current ones, so only `dragged`
    // says that the mouse has moved.
    juce::MouseEvent mouse (juce::Point<float> at, juce::ModifierKeys mods, int clicks, bool dragged = false)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(),
                 at,
                 mods,
                 juce::MouseInputSource::defaultPressure,
                 juce::MouseInputSource::defaultOrientation,
                 juce::MouseInputSource::defaultRotation,
                 juce::MouseInputSource::defaultTiltX,
                 juce::MouseInputSource::defaultTiltY,
                 slider,
                 slider,
                 now,
                 at,
                 now,
                 clicks,
                 dragged };
    }

    // Where on the slider's track a value sits, in the slider's coordinates.
    juce::Point<float> pointFor (double value)
    {
        return { slider->getPositionOfValue (value), (float) slider->getHeight() / 2.0f };
    }

    // Presses at the value `from`, moves to the pixel `toX` in one step and releases there. `from`
    // should be the slider's current value, since a press elsewhere on the track would already
    // move the thumb. `toX` may lie outside the slider.
    void drag (double from, float toX)
    {
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        slider->mouseDown (mouse (pointFor (from), left, 1));
        slider->mouseDrag (mouse ({ toX, (float) slider->getHeight() / 2.0f }, left, 1, true));
        slider->mouseUp (mouse ({ toX, (float) slider->getHeight() / 2.0f }, {}, 1, true));
    }

    // Members are destroyed in reverse order, so the framework stays initialised until the
    // processor has gone, and the processor outlives any editor.
    juce::ScopedJuceInitialiser_GUI gui;
    ProcessorHarness h;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Slider* slider = nullptr;
};

// Records what the host would be told: gestures and value changes of the transpose parameter,
// with the value in semitones.
struct HostRecorder final : juce::AudioProcessorParameter::Listener
{
    // Listens from construction to destruction, so it must not outlive the parameter. Changes made
    // before it exists are not in the log.
    explicit HostRecorder (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~HostRecorder() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float value) override
    {
        // The listener receives the normalised value, so it is converted back for the log to read
        // in semitones.
        const auto semitones = std::to_string (veyrant::facts::transposeFromNormalised (value));
        log.push_back ((gestureOpen ? "change to " : "change outside a gesture to ") + semitones);
    }
    void parameterGestureChanged (int, bool starting) override
    {
        // Set before any change in the gesture arrives, so a log with plain "change to" entries
        // also proves that those changes fell between begin and end.
        gestureOpen = starting;
        log.push_back (starting ? "begin" : "end");
    }

    juce::AudioProcessorParameter& parameter;
    bool gestureOpen = false;
    std::vector<std::string> log;
};

} // namespace

TEST_F (EditorTest, IsAFixedWindowWithOneSlider)
{
    EXPECT_TRUE (h.processor().hasEditor());
    EXPECT_EQ (editor->getWidth(), 344);
    EXPECT_EQ (editor->getHeight(), 148);
    EXPECT_FALSE (editor->isResizable());
    // The editor must use the shared default look and feel rather than install one of its own.
    EXPECT_EQ (&editor->getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel());

    EXPECT_EQ (slider->getName(), "Transpose in semitones");
    EXPECT_TRUE (slider->isVisible());
    // The side margins are equal: 18 + 308 + 18 makes the window's 344.
    EXPECT_EQ (slider->getBounds(), juce::Rectangle<int> (18, 79, 308, 32));
    EXPECT_EQ (slider->getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ (slider->getTextBoxPosition(), juce::Slider::TextBoxRight);
    EXPECT_EQ (slider->getTextBoxWidth(), 58);
    EXPECT_EQ (slider->getTextBoxHeight(), 28);
    EXPECT_TRUE (slider->isTextBoxEditable());
    EXPECT_EQ (slider->findColour (juce::Slider::trackColourId), accent);
    EXPECT_EQ (slider->findColour (juce::Slider::thumbColourId), bright);
    EXPECT_EQ (slider->findColour (juce::Slider::textBoxTextColourId), bright);
    EXPECT_EQ (slider->findColour (juce::Slider::textBoxOutlineColourId), outline);
}

TEST_F (EditorTest, TheSliderCoversTheParametersRangeInWholeSemitones)
{
    EXPECT_EQ (slider->getMinimum(), -24.0);
    EXPECT_EQ (slider->getMaximum(), 24.0);
    EXPECT_EQ (slider->getInterval(), 1.0);
    EXPECT_EQ (slider->getValue(), 12.0);
    // Whole semitones are shown without decimals.
    EXPECT_EQ (slider->getTextFromValue (12.0), "12");
    EXPECT_EQ (slider->getDoubleClickReturnValue(), 12.0);
    EXPECT_TRUE (slider->isDoubleClickReturnEnabled());
}

TEST_F (EditorTest, DraggingToTheEndsReachesBothEnds)
{
    // 50 pixels beyond the left edge, so the value has to stop at the minimum. The next drag
    // presses at -24, where this one left the thumb, and goes as far past the right edge.
    drag (12.0, -50.0f);
    EXPECT_EQ (h.transpose(), -24);
    EXPECT_EQ (textBox().getText(), "-24");

    drag (-24.0, (float) slider->getWidth() + 50.0f);
    EXPECT_EQ (h.transpose(), 24);
    EXPECT_EQ (textBox().getText(), "24");
}

TEST_F (EditorTest, ADragTellsTheHostItsBeginEveryChangeAndItsEnd)
{
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    HostRecorder host (veyrant::test::transposeParameter (h.processor()));

    slider->mouseDown (mouse (pointFor (12.0), left, 1));
    for (const auto value : { 5.0, 0.0, -3.0, -3.0 }) // the last step moves nothing, so it tells nothing
        slider->mouseDrag (mouse (pointFor (value), left, 1, true));
    // Released where the last drag step ended, so the release adds no change before "end".
    slider->mouseUp (mouse (pointFor (-3.0), {}, 1, true));

    EXPECT_EQ (h.transpose(), -3);
    EXPECT_EQ (host.log, (std::vector<std::string> { "begin", "change to 5", "change to 0", "change to -3", "end" }));
}

TEST_F (EditorTest, TypingAValueSetsTheParameterWithinItsRange)
{
    // Spelling out the first pair fixes the element type for the bare braces after it. 99 and -99
    // lie outside the range and must end at 24 and -24.
    for (const auto& [typed, expected] : { std::pair { "7", 7 }, { "-3", -3 }, { "99", 24 }, { "-99", -24 } })
    {
        textBox().showEditor();
        ASSERT_NE (textBox().getCurrentTextEditor(), nullptr);
        textBox().getCurrentTextEditor()->setText (typed);
        // False means that the typed text is not discarded: closing the editor commits it, as
        // pressing Return would.
        textBox().hideEditor (false);
        EXPECT_EQ (h.transpose(), expected) << typed;
        EXPECT_EQ (slider->getValue(), (double) expected) << typed;
    }
}

TEST_F (EditorTest, DoubleClickAndAltClickReturnToAnOctaveUpAsOneGesture)
{
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    const auto alt = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
    const auto altShift = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier |
                                              juce::ModifierKeys::shiftModifier);

    // Starts away from 12, so that the reset is a real change, and is set before the recorder
    // exists, so that the log holds the reset alone.
    h.setTranspose (-5);
    {
        HostRecorder host (veyrant::test::transposeParameter (h.processor()));
        slider->mouseDoubleClick (mouse (pointFor (-5.0), left, 2));
        EXPECT_EQ (h.transpose(), 12);
        EXPECT_EQ (host.log, (std::vector<std::string> { "begin", "change to 12", "end" }));
    }

    h.setTranspose (3);
    {
        HostRecorder host (veyrant::test::transposeParameter (h.processor()));
        // Pressed far from the thumb: an ordinary press would take the value towards -20, so a
        // single change to 12 shows that the click resets instead of moving the thumb.
        slider->mouseDown (mouse (pointFor (-20.0), alt, 1));
        slider->mouseUp (mouse (pointFor (-20.0), {}, 1));
        EXPECT_EQ (h.transpose(), 12);
        EXPECT_EQ (host.log, (std::vector<std::string> { "begin", "change to 12", "end" }));
    }

    // Alt with another modifier is not the reset click.
    h.setTranspose (3);
    // Pressed at the current value, 3, so the position gives no reason to move and only a reset
    // would bring 12.
    slider->mouseDown (mouse (pointFor (3.0), altShift, 1));
    slider->mouseUp (mouse (pointFor (3.0), {}, 1));
    EXPECT_NE (h.transpose(), 12);
}

TEST_F (EditorTest, FollowsTheParameterWhenTheHostMovesIt)
{
    h.setTranspose (-17);
    EXPECT_EQ (slider->getValue(), -17.0);
    EXPECT_EQ (textBox().getText(), "-17");

    juce::MemoryBlock saved;
    {
        // The state comes from a second processor, gone before the restore, so only the saved
        // bytes carry the 5. The open editor shows -17 until then, so it has to move.
        ProcessorHarness other;
        other.setTranspose (5);
        other.processor().getStateInformation (saved);
    }
    h.processor().setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (slider->getValue(), 5.0);
}

TEST_F (EditorTest, ReopeningShowsTheCurrentValue)
{
    // Leaves -24 in the first editor, then sets 9 while none is open. The new editor must read the
    // processor: a remembered value would show -24, and the default 12.
    drag (12.0, -50.0f);
    close();
    h.setTranspose (9);
    open();
    EXPECT_EQ (slider->getValue(), 9.0);
    EXPECT_EQ (textBox().getText(), "9");
}

TEST_F (EditorTest, DrawsItsReferencePicture)
{
    // Drawn off screen at scale 1, one picture pixel per editor unit, since the comparison fails
    // on any difference in size.
    EXPECT_TRUE (
        veyrant::test::matchesTheReference (editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f),
                                            veyrant::test::referencePicture().getFileNameWithoutExtension()));
}
