"""A private PulseAudio server for one test: user mode, its own runtime folder, no shared
memory. Its default sink "speaker" is what the computer plays; its default source is the
monitor of "mic_side", so whatever is played to "mic_side" is what the microphone hears."""
import math
import socket
import struct
import subprocess
import wave
from pathlib import Path

from child_processes import spawn, stop_process
from .waiting import wait_until

MODULES = [
    "load-module module-null-sink sink_name=speaker rate=48000",
    "load-module module-null-sink sink_name=mic_side rate=48000",
    "set-default-sink speaker",
    "set-default-source mic_side.monitor",
    # The socket comes last, so a client that gets in sees every other module loaded.
    "load-module module-native-protocol-unix auth-anonymous=1",
]


def _answers(path):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        try:
            s.connect(str(path))
            return True
        except OSError:
            return False


class SoundServer:
    def __init__(self, root):
        self.root = Path(root)
        runtime = self.root / "run"
        (runtime / "pulse").mkdir(parents=True)
        (self.root / "home").mkdir()
        script = self.root / "server.pa"
        script.write_text("\n".join(MODULES) + "\n")
        client_conf = self.root / "client.conf"
        client_conf.write_text("autospawn = no\n")
        self.socket = runtime / "pulse" / "native"
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": str(self.root / "home"),
            "XDG_RUNTIME_DIR": str(runtime),
            "PULSE_RUNTIME_PATH": str(runtime / "pulse"),
            "PULSE_STATE_PATH": str(self.root / "state"),
            "XDG_CONFIG_HOME": str(self.root / "home" / ".config"),
        }
        self._players = []
        with open(self.root / "server.log", "wb") as log:
            self._proc = spawn(
                ["pulseaudio", "-n", "-F", script, "--daemonize=no", "--system=no",
                 "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
                 "--log-target=stderr", "--log-level=warning"],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        wait_until(lambda: self._proc.poll() is not None or _answers(self.socket), 15,
                   "the sound server's socket")
        if self._proc.poll() is not None:
            raise RuntimeError("the sound server ended:\n" + self.log())
        # What a sound client of this server needs (and no server elsewhere).
        self.client_env = {
            "PULSE_SERVER": f"unix:{self.socket}",
            "PULSE_CLIENTCONFIG": str(client_conf),
            "PULSE_COOKIE": str(self.root / "cookie"),
        }

    def log(self):
        path = self.root / "server.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def play_tone(self, sink, hertz=400, amplitude=0.5, seconds=120):
        """Plays a sine tone (48 kHz stereo; `hertz` must divide 48 000) to `sink` until the
        server is stopped."""
        path = self.root / f"tone-{len(self._players)}.wav"
        rate = 48000
        with wave.open(str(path), "wb") as out:
            out.setnchannels(2)
            out.setsampwidth(2)
            out.setframerate(rate)
            period = bytearray()
            for i in range(rate // hertz):
                sample = int(amplitude * 32767 * math.sin(2 * math.pi * i * hertz / rate))
                period += struct.pack("<hh", sample, sample)
            out.writeframes(bytes(period) * (seconds * hertz))
        env = dict(self.client_env, PATH="/usr/bin:/bin", HOME=str(self.root / "home"))
        self._players.append(spawn(["paplay", f"--device={sink}", path], env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL))

    def stop(self):
        for player in self._players:
            stop_process(player)
        stop_process(self._proc)
