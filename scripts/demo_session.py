#!/usr/bin/env python3
"""The main job a new user can try without audio hardware.

Builds a private song session from generated audio (a few bars of chords over a drum pulse and a
dry guitar phrase), saves two tones by driving tone-host over its channel, then has song-engine
prepare the session and render it offline with a count-in and a loop, and reports the take.
"""
import json
import math
import os
import secrets
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 48000
BPM = 120
BEAT = RATE * 60 // BPM
BARS = 4
FRAMES = BARS * 4 * BEAT


def write_wav16(path, left, right):
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        frames = bytearray()
        for l, r in zip(left, right):
            frames += struct.pack("<hh", int(max(-1, min(1, l)) * 32767), int(max(-1, min(1, r)) * 32767))
        out.writeframes(bytes(frames))


def backing_track():
    """Four bars of chords (C, Am, F, G) with a kick on every beat and a hat between."""
    chords = [(261.63, 329.63, 392.00), (220.00, 261.63, 329.63), (174.61, 220.00, 261.63), (196.00, 246.94, 293.66)]
    left, right = [], []
    for i in range(FRAMES):
        t = i / RATE
        bar = i // (4 * BEAT)
        pad = sum(math.sin(2 * math.pi * f * t) for f in chords[bar % 4]) * 0.08
        in_beat = (i % BEAT) / RATE
        kick = 0.5 * math.sin(2 * math.pi * 55 * in_beat) * math.exp(-in_beat * 18)
        in_half = ((i + BEAT // 2) % BEAT) / RATE
        hat = 0.05 * math.sin(i * 1.7) * math.sin(i * 0.37) * math.exp(-in_half * 60)
        left.append(pad + kick + hat)
        right.append(pad + kick - hat)
    return left, right


def dry_guitar():
    """A plucked phrase: one note per beat, decaying, with a few harmonics."""
    notes = [82.41, 110.00, 146.83, 196.00, 164.81, 146.83, 110.00, 98.00]
    out = []
    for i in range(FRAMES):
        beat = i // BEAT
        t = (i % BEAT) / RATE
        f = notes[beat % len(notes)]
        env = math.exp(-t * 4)
        out.append(0.35 * env * (math.sin(2 * math.pi * f * t) + 0.5 * math.sin(4 * math.pi * f * t)
                                 + 0.25 * math.sin(6 * math.pi * f * t)))
    return out, out


class Engine:
    """A long-running engine talked to over its standard input and output."""

    def __init__(self, program, folder):
        self.process = subprocess.Popen([program, folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, encoding="utf-8")
        self.name = os.path.basename(program)
        self.next_id = 1
        self.ready = json.loads(self.process.stdout.readline())

    def ask(self, action, **keys):
        request = dict(keys, action=action, id=self.next_id)
        self.next_id += 1
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        reply = json.loads(self.process.stdout.readline())
        if not reply.get("ok"):
            sys.exit(f"{self.name} refused {action}: {reply.get('error')}")
        return reply["result"]

    def close(self):
        self.ask("shutdown")
        self.process.wait()


def read_float_wav(path):
    """Frames and peak level of a 32-bit float stereo WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    while at < len(data):
        chunk, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if chunk == b"data":
            count = size // 4
            samples = struct.unpack(f"<{count}f", data[at + 8:at + 8 + 4 * count])
            return count // 2, max((abs(s) for s in samples), default=0.0)
        at += 8 + size + (size & 1)
    return 0, 0.0


def main():
    build = sys.argv[1]
    root = tempfile.mkdtemp(prefix="ravo-demo-")  # kept afterwards, so the take can be listened to
    os.chmod(root, 0o700)
    session = secrets.token_hex(16)
    folder = os.path.join(root, "songs", session)
    os.makedirs(folder, mode=0o700)
    print(f"session folder: {folder}")
    write_wav16(os.path.join(folder, "backing.wav"), *backing_track())
    write_wav16(os.path.join(folder, "dry.wav"), *dry_guitar())

    tones = Engine(os.path.join(build, "bin", "tone-host"), os.path.join(root, "tones"))
    if not tones.ready.get("ok"):
        sys.exit(f"tone-host could not start: {tones.ready.get('error')}")
    for key, amp, values in (("clean", 1, {"gain": 0.2, "bass": 0.5, "treble": 0.6, "reverb": 0.3, "delay": 0.0}),
                             ("crunch", 1, {"gain": 0.85, "bass": 0.6, "treble": 0.45, "reverb": 0.1, "delay": 0.25})):
        tones.ask("apply", values=values, parameters={"Amp Type": amp})
        tones.ask("save", key=key)
        print(f"tone '{key}' saved by tone-host: {values}")
    tones.close()
    for slot, key in enumerate(("clean", "crunch")):
        shutil.copyfile(os.path.join(root, "tones", "states", key + ".plist"),
                        os.path.join(folder, f"tone-{slot}.plist"))

    plan = {"schema": 1, "bpm": BPM, "tone_count": 2,
            "cues": [{"frame": bar * 4 * BEAT, "slot": bar % 2} for bar in range(BARS)]}
    with open(os.path.join(folder, "plan.json"), "w") as f:
        json.dump(plan, f)

    songs = Engine(os.path.join(build, "bin", "song-engine"), os.path.join(root, "songs"))
    report = songs.ask("prepare", session=session)
    print(f"song-engine: {report['message']}")
    loop = {"start": 4 * BEAT, "end": 12 * BEAT, "repeats": 2}
    report = songs.ask("render", count_in_beats=4, loop=loop)
    songs.close()

    take = report["take"]
    take_folder = os.path.join(folder, "takes", take["id"])
    print(f"take: {take_folder}")
    print(f"complete: {take['complete']}" + ("" if take["complete"] else f" ({take['error']})"))
    for stream in ("dry", "guitar", "mix", "backing"):
        frames, peak = read_float_wav(os.path.join(take_folder, stream + ".wav"))
        level = f"{20 * math.log10(peak):6.1f} dBFS" if peak > 0 else "  silent"
        print(f"  {stream:8} {frames:7d} frames ({frames / RATE:5.2f} s), peak {level}")
    if not take["complete"]:
        sys.exit(1)


if __name__ == "__main__":
    main()
