"""Plays notes into a JACK client's MIDI input, reads what comes out of its MIDI output and holds each
step to what it should give; the other client is a plug-in run by jalv, whose console can be driven
in between. Prints what came out of each step, and on stderr each step that went wrong.
  jack_midi.py CLIENT CONSOLE LOG STEP...
CLIENT is the JACK client (one MIDI input, one MIDI output), CONSOLE the FIFO to jalv's standard
input, LOG the file that jalv's standard output and error go to. A STEP is one of
  on:NOTE=OUT    send note-on NOTE; exactly a note-on OUT, same channel and velocity, must come out
  off:NOTE=OUT   the same for note-off
  set:SYMBOL=VALUE   jalv's console sets the control; jalv must confirm it and the plug-in have run
                     since
Exits 0 when every step gave what it should, 1 when not, 2 on a wrong argument.
"""
import re
import sys
import threading
import time

try:
    import jack
except ImportError:
    print("jack_midi.py: no module jack: scripts/deps.sh --tests installs python3-jack-client",
          file=sys.stderr)
    sys.exit(1)

NOTE_ON, NOTE_OFF = 0x90, 0x80
VELOCITY = {NOTE_ON: 100, NOTE_OFF: 64}
# Bounds on waiting, far above what a run takes, so that a missing answer fails instead of hanging.
ANSWER_SECONDS = 3.0
# Cycles to go on listening after an answer (and before the first step), so that anything extra the
# plug-in sends is caught with the step that caused it. One cycle is 256 frames at 48 kHz.
EXTRA_CYCLES = 8


def fail(message):
    print(f"jack_midi.py: {message}", file=sys.stderr)
    sys.exit(1)


def describe(message):
    kind = {NOTE_ON: "note-on", NOTE_OFF: "note-off"}.get(message[0] & 0xF0) if message else None
    if kind is None or len(message) != 3:
        return "MIDI " + " ".join(f"{byte:02x}" for byte in message)
    return f"{kind} {message[1]} velocity {message[2]} channel {(message[0] & 0x0F) + 1}"


class Player:
    def __init__(self, name):
        try:
            self.client = jack.Client(name, no_start_server=True)
        except jack.JackError as error:
            fail(f"cannot join the JACK server: {error}")
        self.output = self.client.midi_outports.register("notes")
        self.input = self.client.midi_inports.register("played")
        self.condition = threading.Condition()
        self.outgoing = []
        self.received = []
        self.cycles = 0
        self.server_gone = False
        self.client.set_process_callback(self.process)
        self.client.set_shutdown_callback(self.shutdown)

    def process(self, frames):
        self.output.clear_buffer()
        with self.condition:
            for message in self.outgoing:
                self.output.write_midi_event(0, message)
            self.outgoing.clear()
            for _, data in self.input.incoming_midi_events():
                self.received.append(bytes(data))
            self.cycles += 1
            self.condition.notify_all()

    def shutdown(self, status, reason):
        with self.condition:
            self.server_gone = True
            self.condition.notify_all()

    def wait(self, predicate, seconds=ANSWER_SECONDS):
        with self.condition:
            done = self.condition.wait_for(lambda: self.server_gone or predicate(), seconds)
            if self.server_gone:
                fail("the JACK server shut down")
            return done

    def wait_cycles(self, count):
        with self.condition:
            target = self.cycles + count
        if not self.wait(lambda: self.cycles >= target):
            fail("the JACK server stopped running cycles")

    def connect(self, plugin):
        def one(**kind):
            ports = self.client.get_ports(f"^{re.escape(plugin)}:", is_midi=True, **kind)
            if len(ports) != 1:
                fail(f"{plugin} has {len(ports)} MIDI {'inputs' if 'is_input' in kind else 'outputs'}, "
                     "not one")
            return ports[0]
        self.client.activate()
        self.client.connect(self.output, one(is_input=True))
        self.client.connect(one(is_output=True), self.input)
        self.wait_cycles(EXTRA_CYCLES)

    def play(self, message):
        """Sends message and returns all that came out for it."""
        with self.condition:
            start = len(self.received)
            self.outgoing.append(message)
        self.wait(lambda: len(self.received) > start)
        self.wait_cycles(EXTRA_CYCLES)
        with self.condition:
            return self.received[start:]

    def unasked(self):
        with self.condition:
            return list(self.received)

    def close(self):
        self.client.deactivate()
        self.client.close()


class Console:
    """jalv's console: commands go to its standard input, its answers come back in its log."""

    def __init__(self, fifo, log):
        self.fifo = open(fifo, "w", buffering=1)
        self.log = log

    def set(self, symbol, value):
        with open(self.log, "rb") as log:
            start = len(log.read())
        self.fifo.write(f"set {symbol} {value}\n")
        confirmed = re.compile(rf"(?:^|> ){re.escape(symbol)} = (-?[0-9.]+)$", re.M)
        deadline = time.monotonic() + ANSWER_SECONDS
        while time.monotonic() < deadline:
            with open(self.log, "rb") as log:
                answer = log.read()[start:].decode(errors="replace")
            if f"no control named `{symbol}'" in answer:
                return f"jalv has no control {symbol}: {answer.strip()}"
            match = confirmed.search(answer)
            if match:
                if float(match.group(1)) != value:
                    return f"jalv set {symbol} to {match.group(1)}, not {value}"
                return None
            time.sleep(0.01)
        return f"jalv did not confirm set {symbol} {value}"


def parse(step):
    match = re.fullmatch(r"(on|off):(\d+)=(\d+)", step)
    if match:
        status = NOTE_ON if match.group(1) == "on" else NOTE_OFF
        return status, int(match.group(2)), int(match.group(3))
    match = re.fullmatch(r"set:(\w+)=(-?\d+(?:\.\d+)?)", step)
    if match:
        return "set", match.group(1), float(match.group(2))
    print(f"jack_midi.py: not a step: {step}", file=sys.stderr)
    sys.exit(2)


def main(arguments):
    if len(arguments) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    plugin, fifo, log = arguments[:3]
    steps = [(step, parse(step)) for step in arguments[3:]]
    console = Console(fifo, log)
    player = Player(f"{plugin}-player")
    player.connect(plugin)
    wrong = []
    unasked = player.unasked()
    if unasked:
        wrong.append("before any note: " + ", ".join(map(describe, unasked)))
    for text, (kind, what, value) in steps:
        if kind == "set":
            problem = console.set(what, value)
            if problem:
                wrong.append(f"{text}: {problem}")
                print(f"{text}: failed")
                break
            # jalv has written the value where the plug-in reads it; the cycles let it run on it.
            player.wait_cycles(EXTRA_CYCLES)
            print(f"{text}: confirmed by jalv")
            continue
        channel = 0
        came = player.play(bytes([kind | channel, what, VELOCITY[kind]]))
        expected = bytes([kind | channel, value, VELOCITY[kind]])
        print(f"{text}: " + (", ".join(map(describe, came)) or "nothing"))
        if came != [expected]:
            wrong.append(f"{text}: expected only {describe(expected)}, got "
                         + (", ".join(map(describe, came)) or "nothing"))
    player.close()
    for problem in wrong:
        print(f"jack_midi.py: {problem}", file=sys.stderr)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
