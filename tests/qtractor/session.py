"""Writes a Qtractor session for the test: one MIDI track whose clip plays notes 60 and 64, the
plug-in under test on the track, then a MIDI Aux Send of the plug-in's output to the MIDI bus
"Plugged", which is how a plug-in's MIDI leaves a track in Qtractor. The track itself plays to the
MIDI bus "Master", so that the test sees the clip play whatever the plug-in does.
  session.py [--state FILE] DIR NAME TYPE PLUGIN INDEX [PARAM=VALUE]
  session.py --end
writes DIR/NAME.qtr and the clip's file DIR/NAME.mid. TYPE is LV2 or CLAP; PLUGIN the plug-in's URI
(LV2) or file (CLAP); INDEX the plug-in's index in its file (CLAP; 0 for LV2). PARAM=VALUE sets the
parameter PARAM to VALUE in the session; without it the plug-in keeps its default. PARAM is a
number, as Qtractor numbers parameters (an LV2 plug-in's port index; for CLAP the place of the
parameter in the plug-in's list), or a name, which Qtractor looks up when no parameter of the
plug-in has the index a value is saved with, or another name. --state FILE gives the plug-in the
state whose bytes FILE holds, as Qtractor keeps a CLAP plug-in's: Qtractor 0.9.31 applies a CLAP
plug-in's parameter values from a session only through its state (the parameter events it queues
while it loads the session are cleared before the plug-in first runs, qtractorClapPlugin.cpp).
session.py --end prints the frame play.py rolls the transport to. The session's elements are those
Qtractor 0.9.31 reads and writes (qtractorSession.cpp, qtractorTrack.cpp, qtractorPlugin.cpp,
qtractorMidiEngine.cpp).
"""
import base64
import re
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

SAMPLE_RATE = 48000
TEMPO = 240
TICKS_PER_BEAT = 960
FRAMES_PER_BEAT = SAMPLE_RATE * 60 // TEMPO
# (beat, note) of each note-on; each note lasts one beat. The first one waits a beat, so that it
# falls well after the transport starts rolling.
NOTES = [(1, 60), (3, 64)]
CLIP_BEATS = 5
VELOCITY_ON, VELOCITY_OFF = 100, 64
# The bus the plug-in's MIDI is sent to, and the one the track plays to.
PLUGGED_BUS, TRACK_BUS = "Plugged", "Master"


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def midi_file():
    """A format 0 standard MIDI file of NOTES on channel 1, at TEMPO."""
    events = [(0, bytes([0xFF, 0x51, 0x03]) + (60_000_000 // TEMPO).to_bytes(3, "big"))]
    for beat, note in NOTES:
        events.append((beat * TICKS_PER_BEAT, bytes([0x90, note, VELOCITY_ON])))
        events.append(((beat + 1) * TICKS_PER_BEAT, bytes([0x80, note, VELOCITY_OFF])))
    events.sort(key=lambda event: event[0])
    track, now = b"", 0
    for tick, data in events:
        track += variable_length(tick - now) + data
        now = tick
    track += variable_length(CLIP_BEATS * TICKS_PER_BEAT - now) + bytes([0xFF, 0x2F, 0x00])
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS_PER_BEAT)
            + b"MTrk" + struct.pack(">I", len(track)) + track)


def element(parent, tag, text=None, **attributes):
    node = ET.SubElement(parent, tag, {key.replace("_", "-"): str(value) for key, value in attributes.items()})
    if text is not None:
        node.text = str(text)
    return node


def texts(parent, **values):
    for key, value in values.items():
        element(parent, key.replace("_", "-"), value)


def session(directory, name, kind, plugin, index, param, state):
    root = ET.Element("session", {"version": "qtractor 0.9.31", "name": name})
    texts(element(root, "properties"), directory=directory, description="", sample_rate=SAMPLE_RATE,
          tempo=TEMPO, ticks_per_beat=TICKS_PER_BEAT, beats_per_bar=4, beat_divisor=2)
    texts(element(root, "state"), loop_start=0, loop_end=0, punch_in=0, punch_out=0)

    devices = element(root, "devices")
    audio = element(devices, "audio-engine")
    # Qtractor follows the JACK transport (and drives it) in duplex mode.
    texts(element(audio, "audio-control"), transport_mode="duplex", timebase=1)
    # A MIDI track's plug-ins run with as many channels as its audio output bus has.
    texts(element(audio, "audio-bus", name="Master", mode="duplex"), monitor=0, channels=2, auto_connect=0)
    midi = element(devices, "midi-engine")
    texts(element(midi, "midi-control"), mmc_mode="none", mmc_device=127, spp_mode="none", clock_mode="none")
    texts(element(midi, "midi-bus", name=TRACK_BUS, mode="duplex"), monitor=0)
    texts(element(midi, "midi-bus", name=PLUGGED_BUS, mode="output"), monitor=0)

    tracks = element(root, "tracks")
    track = element(tracks, "track", name="Notes", type="midi")
    texts(element(track, "properties"), input_bus=TRACK_BUS, output_bus=TRACK_BUS, midi_omni=0,
          midi_channel=0, midi_drums=0)
    texts(element(track, "state"), mute=0, solo=0, record=0, monitor=0, gain=1, panning=0)
    clip = element(element(track, "clips"), "clip", name="Notes")
    properties = element(clip, "properties")
    texts(properties, name="Notes", start=0, offset=0, length=CLIP_BEATS * FRAMES_PER_BEAT, gain=1, panning=0)
    element(properties, "fade-in", 0, type="Linear")
    element(properties, "fade-out", 0, type="Linear")
    texts(element(clip, "midi-clip"), filename=f"{directory}/{name}.mid", track_channel=0, revision=1)

    plugins = element(track, "plugins")
    plugged = element(plugins, "plugin", type=kind)
    texts(plugged, filename=plugin, index=index, preset="", direct_access_param=-1, activated=1)
    configs = element(plugged, "configs")
    if state is not None:
        # As Qt's qCompress has it: the length, big-endian, then the zlib stream; in base64.
        packed = struct.pack(">I", len(state)) + zlib.compress(state)
        element(configs, "config", base64.b64encode(packed).decode(), key="state")
    params = element(plugged, "params")
    if param is not None:
        key, number = param
        if key.isdigit():
            element(params, "param", number, index=key)
        else:
            element(params, "param", number, index=0, name=key)
    # The pseudo-plug-in's index 0 is its MIDI kind; its one setting is the bus it sends to.
    send = element(plugins, "plugin", type="AuxSend")
    texts(send, index=0, label="MidiAuxSend", preset="", direct_access_param=-1, activated=1)
    element(element(send, "configs"), "config", PLUGGED_BUS, key="midiBusName")
    element(send, "params")
    texts(plugins, audio_output_bus=0)

    ET.indent(root, " ")
    return '<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE qtractorSession>\n' + ET.tostring(root, "unicode") + "\n"


def main(arguments):
    if arguments == ["--end"]:
        # The frame play.py rolls the transport to: the clip's end, then a beat for its last events.
        print((CLIP_BEATS + 1) * FRAMES_PER_BEAT)
        return 0
    state = None
    if arguments[:1] == ["--state"] and len(arguments) > 1:
        with open(arguments[1], "rb") as data:
            state = data.read()
        arguments = arguments[2:]
    if len(arguments) not in (5, 6) or arguments[2] not in ("LV2", "CLAP") or not arguments[4].isdigit():
        print(__doc__, file=sys.stderr)
        return 2
    directory, name, kind, plugin, index = arguments[:5]
    param = None
    if len(arguments) == 6:
        match = re.fullmatch(r"([^=]+)=(-?\d+(?:\.\d+)?)", arguments[5])
        if not match:
            print(f"session.py: not PARAM=VALUE: {arguments[5]}", file=sys.stderr)
            return 2
        param = (match.group(1), match.group(2))
    with open(f"{directory}/{name}.mid", "wb") as out:
        out.write(midi_file())
    with open(f"{directory}/{name}.qtr", "w", encoding="utf-8") as out:
        out.write(session(directory, name, kind, plugin, int(index), param, state))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
