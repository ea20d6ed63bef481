"""Plays a Qtractor session through the JACK transport and records what its MIDI buses send: joins
the JACK server as a client, finds the JACK ports a2jmidid made of Qtractor's ALSA sequencer output
buses, connects them to inputs of its own, locates the transport to the start, starts it (Qtractor
follows it) and stops it once it has rolled past END frames, the end of the clip and then some.
  play.py END BUS...
Prints one line per event that came, in order: BUS on|off NOTE VELOCITY CHANNEL for notes, BUS midi
HEX... for anything else. Exits 1, saying why on stderr, when it cannot play: no JACK server, a bus
that has no port within the wait, a transport that does not roll.
"""
import re
import sys
import threading
import time

try:
    import jack
except ImportError:
    print("play.py: no module jack: scripts/deps.sh --tests installs python3-jack-client", file=sys.stderr)
    sys.exit(1)

# Bounds on waiting, far above what a run takes under emulation, so that a missing answer fails
# instead of hanging.
PORT_SECONDS = 30.0
ROLL_SECONDS = 60.0
NOTE_ON, NOTE_OFF = 0x90, 0x80


def fail(message):
    print(f"play.py: {message}", file=sys.stderr)
    sys.exit(1)


def describe(bus, data):
    status = data[0] & 0xF0 if data else 0
    if len(data) == 3 and status in (NOTE_ON, NOTE_OFF):
        # A note-on of velocity 0 is a note-off, as MIDI has it.
        kind = "on" if status == NOTE_ON and data[2] > 0 else "off"
        return f"{bus} {kind} {data[1]} {data[2]} {(data[0] & 0x0F) + 1}"
    return f"{bus} midi " + " ".join(f"{byte:02x}" for byte in data)


def wait_for(client, done, what):
    """Waits until DONE(state, frame) holds for the JACK transport."""
    deadline = time.monotonic() + ROLL_SECONDS
    while True:
        state, position = client.transport_query()
        if done(state, position["frame"]):
            return
        if time.monotonic() > deadline:
            fail(f"the transport did not {what} within {ROLL_SECONDS:.0f} s (at frame {position['frame']}, {state})")
        time.sleep(0.05)


def main(arguments):
    if len(arguments) < 2 or not arguments[0].isdigit():
        print(__doc__, file=sys.stderr)
        return 2
    end = int(arguments[0])
    buses = arguments[1:]
    try:
        client = jack.Client("veyrant-player", no_start_server=True)
    except jack.JackError as error:
        fail(f"cannot join the JACK server: {error}")
    inputs = {bus: client.midi_inports.register(bus) for bus in buses}
    lock = threading.Lock()
    received = []

    def process(frames):
        with lock:
            for bus, port in inputs.items():
                for _, data in port.incoming_midi_events():
                    received.append(describe(bus, bytes(data)))

    client.set_process_callback(process)
    client.activate()

    deadline = time.monotonic() + PORT_SECONDS
    sources = {}
    while len(sources) < len(buses):
        for bus in buses:
            ports = client.get_ports(rf"^a2j:Qtractor \[[0-9]+\] \(capture\): {re.escape(bus)}$", is_midi=True)
            if len(ports) == 1:
                sources[bus] = ports[0]
        if time.monotonic() > deadline:
            missing = [bus for bus in buses if bus not in sources]
            fail(f"a2jmidid made no JACK port of Qtractor's bus {', '.join(missing)} within {PORT_SECONDS:.0f} s")
        time.sleep(0.1)
    for bus, port in sources.items():
        client.connect(port, inputs[bus])

    # A relocation takes effect at the next cycle: the transport must be seen stopped at the start
    # before it starts, or the position an earlier run left would end this one at once.
    client.transport_stop()
    client.transport_frame = 0
    wait_for(client, lambda state, frame: state == jack.STOPPED and frame == 0, "stop at frame 0")
    client.transport_start()
    wait_for(client, lambda state, frame: state == jack.ROLLING and frame >= end, f"roll to frame {end}")
    client.transport_stop()
    client.deactivate()
    client.close()
    with lock:
        for line in received:
            print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
