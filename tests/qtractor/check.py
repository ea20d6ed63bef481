"""Judges what the guest recorded (guest.sh) against what Qtractor should have played and saved, and
says precisely what went wrong.
  check.py RESULTS TYPE PARAM DEFAULT VALUE
For each run in RESULTS/runs/ (default, set, reload): the track must have played the clip's notes
(60 and 64) to its own bus, and exactly the clip's notes moved by the run's transpose must have come
out of the plug-in through the Aux Send: DEFAULT semitones in the run "default", -5 in "set" (whose
session sets PARAM to VALUE) and in "reload" (the session "set" as Qtractor saved it). The session
saved by the run "set" must hold VALUE for PARAM among the plug-in's parameter values (which
Qtractor writes from what the plug-in reports as it saves); the plug-in state Qtractor keeps beside
them is shown, and a CLAP plug-in's, which Qtractor asks the plug-in for as it saves and which is
the plug-in's own block with the framework's trailer (state_block.py), must hold -5 semitones. TYPE is LV2 or CLAP; PARAM a
parameter index or name, as Qtractor has them. Exits 0 when all holds, 1 when not.
"""
import base64
import os
import re
import sys
import xml.etree.ElementTree as ET
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402  (the clip's notes and the buses' names)
import state_block  # noqa: E402  (what a CLAP state holds)

SET_TRANSPOSE = -5
# The key Qtractor stores an LV2 plug-in's whole state under, as lilv writes it (Turtle).
LV2_STATE_KEY = "urn:qtractor:state#key"


def expected(transpose):
    """The note events a bus should send for the clip, each (on|off, note), in order."""
    events = []
    for _, note in session.NOTES:
        events += [("on", note + transpose), ("off", note + transpose)]
    return events


def read_events(path):
    """The events of each bus in events.txt: {bus: [(kind, note, velocity, channel) or (midi, hex)]}."""
    buses = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            bus, kind, *rest = line.split()
            if kind in ("on", "off"):
                buses.setdefault(bus, []).append((kind, int(rest[0]), int(rest[1]), int(rest[2])))
            else:
                buses.setdefault(bus, []).append((kind, " ".join(rest)))
    return buses


def read_lines(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as lines:
        return [line.strip() for line in lines if line.strip()]


def show(events):
    if not events:
        return "nothing"
    return ", ".join(f"note-{e[0]} {e[1]}" for e in events)


def check_run(results, run, transpose):
    """The problems of one run, as sentences."""
    folder = os.path.join(results, "runs", run)
    if not os.path.isdir(folder):
        return ["the guest did not get to this run"]
    problems = read_lines(os.path.join(folder, "problems"))
    # What Qtractor says of plug-ins it cannot find or load, on its output and in its messages.
    for log in ("qtractor.log", "messages.log"):
        for line in read_lines(os.path.join(folder, log)):
            if re.search(r"plugin not found|[Ff]ailed|[Ee]rror|[Cc]ould not", line):
                print(f"{run}: Qtractor said: {line}")
    path = os.path.join(folder, "events.txt")
    if not os.path.exists(path):
        return problems + ["nothing was played (no events.txt)"]
    buses = read_events(path)
    played = [e for e in buses.get(session.TRACK_BUS, []) if e[0] in ("on", "off")]
    plugged = [e for e in buses.get(session.PLUGGED_BUS, []) if e[0] in ("on", "off")]
    others = [f"{bus} {e[1]}" for bus, events in buses.items() for e in events if e[0] not in ("on", "off")]
    if [(e[0], e[1]) for e in played] != expected(0):
        problems.append(f"the track played {show(played)} to its bus {session.TRACK_BUS}, "
                        f"not the clip's {show(expected(0))}")
    want = expected(transpose)
    if [(e[0], e[1]) for e in plugged] != want:
        problems.append(f"the plug-in sent {show(plugged)} to the bus {session.PLUGGED_BUS}, "
                        f"not {show(want)} (the clip at {transpose:+d})")
    else:
        wrong = [e for e in plugged if (e[0] == "on" and e[2] != session.VELOCITY_ON) or e[3] != 1]
        if wrong:
            problems.append(f"the plug-in's notes lost their velocity or channel: {wrong}")
    print(f"{run}: track played {show(played)}; plug-in sent {show(plugged)}"
          + (f"; other MIDI (not judged): {', '.join(others)}" if others else ""))
    return problems


def unpack(text):
    """The bytes of a state Qtractor saved: base64 of Qt's qCompress (a 4-byte length, then zlib)."""
    return zlib.decompress(base64.b64decode("".join(text.split()))[4:])


def lv2_state_ports(text):
    """The port values in an LV2 state Qtractor saved (lilv's Turtle), as {symbol: value}."""
    turtle = unpack(text).decode("utf-8", errors="replace")
    ports = {}
    for match in re.finditer(r'lv2:symbol\s+"([^"]+)"\s*;\s*pset:value\s+(-?[0-9.eE+-]+)', turtle):
        ports[match.group(1)] = float(match.group(2))
    for match in re.finditer(r'pset:value\s+(-?[0-9.eE+-]+)\s*;\s*lv2:symbol\s+"([^"]+)"', turtle):
        ports[match.group(2)] = float(match.group(1))
    return ports


def check_saved(results, kind, param, value):
    """The problems of the session the run set saved, as sentences; prints where it holds VALUE."""
    folder = os.path.join(results, "runs")
    path = os.path.join(folder, "set", "saved.qtr")
    if not os.path.exists(path):
        return ["the run set left no saved session"]
    with open(path, "rb") as saved, open(os.path.join(folder, "set", "opened.qtr"), "rb") as opened:
        saved_text = saved.read()
        if saved_text == opened.read():
            return ["Qtractor saved the session set just as the test wrote it: it did not save it itself"]
    reopened = os.path.join(folder, "reload", "opened.qtr")
    if os.path.exists(reopened):
        with open(reopened, "rb") as opened:
            if opened.read() != saved_text:
                return ["the run reload did not open the session as Qtractor saved it in set"]
    plugins = [p for p in ET.parse(path).iter("plugin") if p.get("type") == kind]
    if len(plugins) != 1:
        return [f"the saved session holds {len(plugins)} {kind} plug-ins, not one"]
    plugin = plugins[0]
    found, held = [], False
    for entry in plugin.iter("param"):
        if param in (entry.get("index"), entry.get("name")):
            found.append(f"parameter index {entry.get('index')} ({entry.get('name')}) = {entry.text}")
            held = held or float(entry.text) == value
    states = {c.get("key"): c.text or "" for c in plugin.iter("config")}
    problems = []
    if kind == "LV2" and LV2_STATE_KEY in states:
        found.append(f"plug-in state with port values {lv2_state_ports(states[LV2_STATE_KEY])}")
    elif kind == "CLAP":
        # Qtractor's "state" config is what the plug-in's clap_plugin_state save wrote.
        if "state" not in states:
            problems.append("the saved session holds no plug-in state")
        else:
            block = unpack(states["state"])
            transpose = state_block.transpose_of(block)
            if isinstance(transpose, str):
                problems.append(f"the saved session's plug-in state is {transpose}")
            else:
                found.append(f"plug-in state of {len(block)} bytes at transpose {transpose:g}")
                if transpose != SET_TRANSPOSE:
                    problems.append(f"the saved session's plug-in state holds transpose {transpose:g}, "
                                    f"not {SET_TRANSPOSE}")
    elif "state" in states:
        found.append(f"plug-in state of {len(unpack(states['state']))} bytes")
    print("saved session: " + ("; ".join(found) or "nothing of the plug-in"))
    if not held:
        problems.insert(0, f"the saved session does not hold {value} for {param}")
    return problems


def main(arguments):
    if len(arguments) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    results, kind, param, default, value = arguments
    problems = []
    for run, transpose in (("default", int(default)), ("set", SET_TRANSPOSE), ("reload", SET_TRANSPOSE)):
        problems += [f"{run}: {p}" for p in check_run(results, run, transpose)]
    problems += check_saved(results, kind, param, float(value))
    for problem in problems:
        print(f"check.py: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
