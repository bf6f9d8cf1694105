#!/usr/bin/python3
"""Checks an exported model against its checkpoint, through the program.

  crosscheck.py --checkpoint model.pt --model MODEL.bin --set DIR
                [--binary build/bin/orlent-whisper] [--limit N] [--tolerance P]

For each recording of an evaluation set (evalsets.py; each one window
long), the program decodes greedily without timestamps with the exported
file (-nt -bs 1 -bo 1 -nf -ojf: one pass, every token with its
probability; -nfa: the library's flash attention keeps keys and values in
f16, which moved a meeting model's log-probabilities by up to 0.39 where
the attention is sharp, while without it they agree within 0.004: the
check is of the file; the word error rates are no better without it).
PyTorch then reads the same WAV with this package's spectrogram, runs
the checkpoint in float32 with the weights rounded to f16 as the file
holds them, feeds it the program's tokens one after the
other and computes each one's probability under the library's rules for
that step (no timestamps; neither end-of-text nor " " first). Front end,
file layout, token ids and the shared-row logit all have to match for the
two to agree; a fault in any of them moves most probabilities. Near-ties
do not matter: the program's own choices are followed.

Exit status 1 when a token's log-probability differs by more than
--tolerance (default 0.1, about 10 %), or when the program's tokens are not the checkpoint's
greedy choice where that choice is clear (a margin over 0.05 in
probability).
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


def program_tokens(binary, model, wav, workdir):
    """The program's first segment's tokens as (library id, probability)."""
    base = os.path.join(workdir, "out")
    subprocess.run([binary, "-m", model, "-t", "1", "-np", "-nt", "-bs", "1", "-bo", "1", "-nf", "-nfa",
                    "-ojf", "-of", base, wav], check=True, capture_output=True)
    with open(base + ".json") as f:
        segments = json.load(f)["transcription"]
    return [(t["id"], t["p"]) for t in segments[0]["tokens"]] if segments else []


def class_of(library_id, classes):
    if library_id == model_lib.EOT:
        return classes.eot
    if library_id == 0x20:
        return 0
    row = library_id - model_lib.FIRST_WORD_ID + 1
    return row if 1 <= row < classes.n_tokens else classes.other


@torch.no_grad()
def torch_probabilities(m, wav, tokens):
    """Per program token: (its probability here, the best one's, whether it is the best)."""
    samples, _ = audio.read_wav16(wav)
    mel, floor = audio.log_mel(samples)
    window = torch.from_numpy(audio.padded_window(mel, floor, 2 * model_lib.N_AUDIO_CTX))[None]
    c = m.classes
    features = m.encoder(window)
    ids = [c.sot, c.no_timestamps] + [class_of(t, c) for t, _ in tokens]
    logits = m.decoder(torch.tensor([ids]), features)[0].float()
    out = []
    for step, (library_id, _) in enumerate(tokens):
        row = logits[step + 1].clone()
        row[c.timestamp0:c.other] = float("-inf")
        if step == 0:
            row[c.eot] = float("-inf")
            row[0] = float("-inf")  # " "
        p = torch.softmax(row, dim=0)
        mine = class_of(library_id, c)
        # An unused id has its share of the shared row.
        share = p[mine] / c.n_others if mine == c.other else p[mine]
        best = p.clone()
        best[c.other] /= c.n_others
        out.append((float(share), float(best.max())))
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--checkpoint", required=True)
    p.add_argument("--model", required=True)
    p.add_argument("--set", required=True, help="an evaluation set's directory (set.jsonl)")
    p.add_argument("--binary", default=os.path.join(here, "..", "..", "build", "bin", "orlent-whisper"))
    p.add_argument("--limit", type=int, default=10)
    p.add_argument("--tolerance", type=float, default=0.1)
    a = p.parse_args()
    torch.set_num_threads(1)
    saved = torch.load(a.checkpoint, map_location="cpu")
    m = model_lib.Model(**saved["dims"])
    # The file's precision: matrices and the token table in f16.
    m.load_state_dict({k: (v.half().float() if v.dim() >= 2 and k.endswith(".weight") else v)
                       for k, v in saved["state"].items()})
    m.eval()
    with open(os.path.join(a.set, "set.jsonl")) as f:
        records = [json.loads(line) for line in f][:a.limit]
    worst = 0.0
    tokens_checked = not_greedy = 0
    with tempfile.TemporaryDirectory(prefix="orlent-crosscheck-") as workdir:
        for record in records:
            wav = os.path.join(a.set, record["wav"])
            tokens = [(t, q) for t, q in program_tokens(a.binary, a.model, wav, workdir)
                      if t < model_lib.EOT or t == model_lib.EOT]
            ours = torch_probabilities(m, wav, tokens)
            diffs = [abs(math.log(max(q, 1e-30)) - math.log(max(mine, 1e-30))) for (_, q), (mine, _) in zip(tokens, ours)]
            wrong_choice = sum(best - mine > 0.05 for mine, best in ours)
            worst = max([worst] + diffs)
            tokens_checked += len(tokens)
            not_greedy += wrong_choice
            words = " ".join(vocabulary.TOKENS[class_of(t, m.classes)].strip()
                             if class_of(t, m.classes) < m.classes.n_tokens else f"<{t}>" for t, _ in tokens)
            print(f"{record['wav']}: {len(tokens)} tokens, largest log-probability difference "
                  f"{max(diffs, default=0.0):.4f}, {wrong_choice} not the greedy choice | {words}", flush=True)
    ok = worst <= a.tolerance and not_greedy == 0 and tokens_checked > 0
    print(f"crosscheck: {tokens_checked} tokens in {len(records)} recordings, largest log-probability difference "
          f"{worst:.4f} (tolerance {a.tolerance}), {not_greedy} tokens not the clear greedy choice: "
          f"{'agree' if ok else 'DISAGREE'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
