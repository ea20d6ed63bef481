// Veyrant.lv2's editor as an LV2 host opens it: the UI from the bundle's own library, in an X11
// window of the test's, with instance access to a plug-in run through the project's lilv host
// layer. Transpose is a port the host owns, so the editor tells the host of every change it sees
// on the UI thread through the UI's write function, and never writes from the audio thread.
#include "Lv2EditorWindow.h"
#include "Lv2Host.h"
#include "MidiEvents.h"
#include "VeyrantFacts.h"

#include <gtest/gtest.h>
#include <lv2/state/state.h>

#include <cstring>
#include <thread>
#include <vector>

using veyrant::host::Lv2EditorWindow;
using veyrant::host::Lv2Plugin;
using veyrant::host::StateProperty;

TEST (Lv2Editor, TellsTheHostThroughThePortOfAChangeOnTheUiThreadAndNeverWritesFromTheAudioThread)
{
    std::string error;
    const auto plugin = Lv2Plugin::create (veyrant::facts::lv2Uri, VEYRANT_LV2_BUNDLE, {}, error);
    ASSERT_NE (plugin, nullptr) << error;
    const auto port = plugin->portIndex (veyrant::facts::lv2TransposePort);

    // A state saved at -7, to restore while the editor is open.
    std::vector<StateProperty> saved;
    {
        const auto source = Lv2Plugin::create (
            veyrant::facts::lv2Uri, VEYRANT_LV2_BUNDLE, { { veyrant::facts::lv2TransposePort, -7.0f } }, error);
        ASSERT_NE (source, nullptr) << error;
        source->process (16, {});
        int status = -1;
        saved = source->saveState (status);
        ASSERT_EQ (status, LV2_STATE_SUCCESS);
    }

    const auto editor = Lv2EditorWindow::open (*plugin, VEYRANT_LV2_BUNDLE, error);
    ASSERT_NE (editor, nullptr) << error;
    editor->runFor (10);

    // The port moved by the host is read on the audio thread: the editor shows it, writes nothing.
    ASSERT_TRUE (plugin->setControl (veyrant::facts::lv2TransposePort, 3.0f));
    std::vector<veyrant::host::MidiEvent> played;
    std::thread audio ([&] { played = plugin->process (16, { veyrant::test::noteOn (0, 60, 100) }); });
    audio.join();
    EXPECT_EQ (played, (std::vector { veyrant::test::noteOn (0, 63, 100) }));
    editor->runFor (10);
    EXPECT_TRUE (editor->writes.empty());

    // A state restored on the UI thread changes Transpose there: the host's port learns the value.
    ASSERT_EQ (plugin->restoreState (saved), LV2_STATE_SUCCESS);
    editor->runFor (10);
    ASSERT_EQ (editor->writes.size(), 1u);
    EXPECT_EQ (editor->writes[0].port, port);
    EXPECT_EQ (editor->writes[0].protocol, 0u) << "a float, as a control port takes it";
    float value = 0.0f;
    ASSERT_EQ (editor->writes[0].bytes.size(), sizeof (value));
    std::memcpy (&value, editor->writes[0].bytes.data(), sizeof (value));
    EXPECT_EQ (value, -7.0f);
}
