#!/usr/bin/python3
"""Checks an exported model against its checkpoint, through the program.

  crosscheck.py --checkpoint model.pt --model MODEL.bin --held-out DIR
                [--binary build/bin/orlent-whisper] [--limit N]

Decodes held-out clips greedily without timestamps twice: in PyTorch from
the checkpoint (with this package's spectrogram of the WAV) and through
the program with the exported file (-nt -bs 1 -bo 1 -nf: greedy, one
pass). Both start from <sot> <|notimestamps|> and forbid end-of-text and
" " first, as the library does. When front end, file layout, token ids and
the shared-row logit all match, the texts agree apart from near-ties in
bfloat16 versus f16 arithmetic; a layout fault shows on every clip.
"""

import argparse
import json
import math
import os
import subprocess
import sys
import tempfile

import torch

import audio
import model as model_lib
import vocabulary

MAX_TOKENS = 60


@torch.no_grad()
def torch_greedy(m, wav, max_tokens=None):
    max_tokens = max_tokens or MAX_TOKENS
    samples, _ = audio.read_wav16(wav)
    mel, floor = audio.log_mel(samples)
    window = torch.from_numpy(audio.padded_window(mel, floor, 2 * model_lib.N_AUDIO_CTX))[None]
    c = m.classes
    with torch.autocast("cpu", dtype=torch.bfloat16):
        features = m.encoder(window)
        tokens = [c.sot, c.no_timestamps]
        for step in range(max_tokens):
            logits = m.decoder(torch.tensor([tokens]), features)[0, -1].float()
            logits[c.timestamp0:c.other] = float("-inf")
            # Greedy decoding picks one id: an unused id scores the shared
            # row's own logit, without the count of ids sharing it.
            logits[c.other] -= math.log(c.n_others)
            if step == 0:
                logits[c.eot] = float("-inf")
                logits[0] = float("-inf")  # " "
            best = int(logits.argmax())
            if best == c.eot:
                break
            tokens.append(best)
    words = []
    for t in tokens[2:]:
        words.append("<other>" if t == c.other else vocabulary.TOKENS[t].strip())
    return " ".join(w for w in words if w)


def program_greedy(binary, model, wav, workdir):
    base = os.path.join(workdir, "out")
    subprocess.run([binary, "-m", model, "-t", "1", "-np", "-nt", "-bs", "1", "-bo", "1", "-nf",
                    "-oj", "-of", base, wav], check=True, capture_output=True)
    with open(base + ".json") as f:
        return " ".join(s["text"].strip() for s in json.load(f)["transcription"])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--checkpoint", required=True)
    p.add_argument("--model", required=True)
    p.add_argument("--held-out", required=True)
    p.add_argument("--binary", default=os.path.join(here, "..", "..", "build", "bin", "orlent-whisper"))
    p.add_argument("--limit", type=int, default=10)
    a = p.parse_args()
    torch.set_num_threads(1)
    saved = torch.load(a.checkpoint, map_location="cpu")
    m = model_lib.Model(**saved["dims"])
    m.load_state_dict(saved["state"])
    m.eval()
    with open(os.path.join(a.held_out, "held_out.jsonl")) as f:
        clips = [json.loads(line) for line in f][:a.limit]
    same = 0
    with tempfile.TemporaryDirectory(prefix="orlent-crosscheck-") as workdir:
        for clip in clips:
            wav = os.path.join(a.held_out, clip["wav"])
            ours, theirs = torch_greedy(m, wav), program_greedy(a.binary, a.model, wav, workdir)
            if len(ours.split()) >= MAX_TOKENS:  # cut short here, not in the program
                theirs = " ".join(theirs.split()[:len(ours.split())])
            same += ours == theirs
            print(f"{clip['wav']}: {'same' if ours == theirs else 'DIFFERENT'}\n  torch:   {ours}\n  program: {theirs}")
    print(f"crosscheck: {same}/{len(clips)} transcripts identical")
    return 0 if same * 2 >= len(clips) else 1


if __name__ == "__main__":
    sys.exit(main())
