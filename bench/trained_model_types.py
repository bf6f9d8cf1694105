#!/usr/bin/python3
"""The trained model's word error rate in other weight types.

  trained_model_types.py BUILD_DIR [TYPE ...]

Writes build/models/trained-en.bin (f16) again in each TYPE (q8_0 and q5_1
by default) with the forge's --from, transcribes each of the 60 held-out
clips (build/recognition/held-out, the recognition tests' fixtures) by a
run of its own with each model, as those tests do (two threads, the
library's default decoding), and prints per type the word errors over all
clips, the word error rate, its difference to f16's, the clips heard
without an error and the model file's size. Target: q8_0 and q5_1 within
1 point of f16; exits with status 1 when a type given is further off.
"""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "train"))
from wer import word_errors  # noqa: E402


def transcribe(binary, model, wav, workdir):
    base = os.path.join(workdir, "heard")
    run = subprocess.run([binary, "-m", model, "-t", "2", "-np", "-oj", "-of", base, wav],
                         capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"{binary} exited {run.returncode} on {wav}: {run.stderr[-2000:]}")
    with open(base + ".json") as f:
        return "".join(s["text"] for s in json.load(f)["transcription"]).strip()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    types = sys.argv[2:] or ["q8_0", "q5_1"]
    binary = os.path.join(build, "bin", "orlent-whisper")
    forge = os.path.join(build, "bin", "orlent-forge-model")
    trained = os.path.join(build, "models", "trained-en.bin")
    clips_dir = os.path.join(build, "recognition", "held-out")
    with open(os.path.join(clips_dir, "held_out.jsonl")) as f:
        clips = [json.loads(line) for line in f if line.strip()]

    work = os.path.join(build, "bench-trained-types")
    os.makedirs(work, exist_ok=True)
    models = {"f16": trained}
    for t in types:
        models[t] = os.path.join(work, f"trained-en-{t}.bin")
        subprocess.run([forge, "--from", trained, "--type", t, "-o", models[t]], check=True)

    results = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name, model in models.items():
            errors = words = perfect = 0
            for clip in clips:
                heard = transcribe(binary, model, os.path.join(clips_dir, clip["wav"]), tmp)
                e, n = word_errors(clip["text"], heard)
                errors, words, perfect = errors + e, words + n, perfect + (e == 0)
            results[name] = (errors, words, perfect, os.path.getsize(model))
            print(f"{name}: {errors} errors in {words} words", file=sys.stderr)

    base = results["f16"][0] / results["f16"][1] * 100
    print(f"{'type':6} {'errors':>7} {'words':>6} {'wer_%':>6} {'vs_f16':>7} {'perfect':>8} {'size_MB':>8}")
    worst = 0.0
    for name, (errors, words, perfect, size) in results.items():
        wer = errors / words * 100
        if name != "f16":
            worst = max(worst, abs(wer - base))
        print(f"{name:6} {errors:7} {words:6} {wer:6.2f} {wer - base:+7.2f} {perfect:5}/{len(clips):<2} "
              f"{size / 1e6:8.2f}")
    print(f"largest difference to f16: {worst:.2f} points (target at most 1)")
    return 0 if worst <= 1.0 else 1


if __name__ == "__main__":
    sys.exit(main())
