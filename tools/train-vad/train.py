#!/usr/bin/python3
"""Trains the voice-activity detector on the recordings recordings.py made.

  train.py --data DIR --out CHECKPOINT [--steps N] [--batch B] [--chunks T]
           [--seed S] [--threads T] [--eval-every K] [--max-minutes M] [--resume]
           [--offset-weight W] [--offset-chunks N] [--precision P]

Each step takes B stretches of T chunks (default 16 x 256, 8 s each) from
random recordings at random places, at a level drawn for each stretch
(peak -50..0 dBFS in half of them, -30..-3 dBFS in the rest: the STFT is
linear, so scaling the stored magnitudes is scaling the audio), and runs
the network from a zero state over them, as the library starts a
detection, with a binary cross-entropy against the chunk labels. Starting
from zero anywhere in a recording also teaches it to settle quickly.
--offset-weight W counts the first N silent chunks after each end of
speech W times in the loss (default 1, all chunks alike): the library ends
a segment at the first chunk below threshold - 0.15, so a probability that
lingers after speech ends the segment late, and those few chunks are too
few among all the others for the plain loss to mind them.
The matrices run in bfloat16 autocast (Debian's float32 BLAS is the
reference one, tens of times slower); the weights stay float32. On a
processor without bfloat16 instructions the convolutions fall back to a
slow path four times dearer than float32's, and --precision float32 is
the quicker choice.

The last 5 % of the recordings are held back for validation: chunk-level
ROC-AUC and loss every K steps, in float32 with the library's float16
rounding, over whole recordings from a zero state.

SIGTERM or SIGINT, or --max-minutes running out, stops after the current
step with the checkpoint saved (exit status 3); --resume goes on from it
and gives the same weights as a run never stopped. A finished run writes
CHECKPOINT.history.json.
"""

import argparse
import glob
import json
import math
import os
import signal
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

import detector
import metrics


class Recordings:
    def __init__(self, directory):
        paths = sorted(glob.glob(os.path.join(directory, "*[0-9].npz")))
        if not paths:
            raise SystemExit(f"train: no recordings in {directory}")
        self.mags, self.labels = [], []
        for path in paths:
            with np.load(path) as z:
                self.mags.append(z["mags"])
                self.labels.append(z["labels"])
        n_val = max(1, len(paths) // 20)
        self.train = list(range(len(paths) - n_val))
        self.val = list(range(len(paths) - n_val, len(paths)))
        self.lengths = np.array([len(l) for l in self.labels])

    def batch(self, rng, batch, chunks):
        """(mags float32 (B, T, 129, 4), labels float32 (B, T)); stretches
        shorter than T (short recordings) are padded with silence, label 0."""
        weights = self.lengths[self.train].astype(np.float64)
        chosen = rng.choice(self.train, size=batch, p=weights / weights.sum())
        mags = np.zeros((batch, chunks, detector.BINS, detector.FRAMES), dtype=np.float32)
        labels = np.zeros((batch, chunks), dtype=np.float32)
        for b, r in enumerate(chosen):
            n = self.lengths[r]
            at = rng.integers(0, max(1, n - chunks + 1))
            k = min(chunks, n - at)
            level = rng.uniform(-50.0, 0.0) if rng.random() < 0.5 else rng.uniform(-30.0, -3.0)
            mags[b, :k] = self.mags[r][at:at + k].astype(np.float32) * 10 ** (level / 20.0)
            labels[b, :k] = self.labels[r][at:at + k]
        return torch.from_numpy(mags), torch.from_numpy(labels)


def validate(model, data, limit=40):
    """Chunk-level ROC-AUC and loss over whole held-back recordings at -20 dBFS."""
    scores, truth, losses = [], [], []
    with torch.no_grad():
        for r in data.val[:limit]:
            mags = torch.from_numpy(data.mags[r].astype(np.float32) * 0.1)[None]
            labels = torch.from_numpy(data.labels[r].astype(np.float32))[None]
            logits, _ = model.logits(mags)
            losses.append(float(F.binary_cross_entropy_with_logits(logits, labels)))
            scores.append(torch.sigmoid(logits[0]).numpy())
            truth.append(data.labels[r])
    return metrics.roc_auc(np.concatenate(scores), np.concatenate(truth)), float(np.mean(losses))


def save(path, model, optimizer, step, rng, history, args):
    tmp = path + ".partial"
    torch.save({"state": model.state_dict(), "optimizer": optimizer.state_dict(), "step": step,
                "rng": rng.bit_generator.state, "torch_rng": torch.get_rng_state(), "history": history,
                "args": vars(args)}, tmp)
    os.replace(tmp, path)


class StopRequest:
    """SIGINT or SIGTERM ends training after the current step, saved."""

    def __init__(self):
        self.asked = False
        signal.signal(signal.SIGINT, self.ask)
        signal.signal(signal.SIGTERM, self.ask)

    def ask(self, signum, frame):
        self.asked = True


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--data", required=True)
    p.add_argument("--out", required=True, help="checkpoint file")
    p.add_argument("--steps", type=int, default=1500)
    p.add_argument("--batch", type=int, default=16)
    p.add_argument("--chunks", type=int, default=256)
    p.add_argument("--lr", type=float, default=3e-3)
    p.add_argument("--warmup", type=int, default=100)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--eval-every", type=int, default=100)
    p.add_argument("--max-minutes", type=float, default=0.0)
    p.add_argument("--resume", action="store_true")
    p.add_argument("--offset-weight", type=float, default=1.0)
    p.add_argument("--offset-chunks", type=int, default=8)
    p.add_argument("--precision", choices=["bfloat16", "float32"], default="bfloat16")
    a = p.parse_args()
    torch.set_num_threads(a.threads)
    torch.manual_seed(a.seed)
    data = Recordings(a.data)
    model = detector.Detector()
    optimizer = torch.optim.AdamW(model.parameters(), lr=a.lr, weight_decay=0.01)
    rng = np.random.default_rng([a.seed, 29])
    step, history = 0, []

    def rate(s):  # warm-up, then cosine decay to a twentieth
        if s < a.warmup:
            return a.lr * (s + 1) / a.warmup
        t = (s - a.warmup) / max(1, a.steps - a.warmup)
        return a.lr * (0.05 + 0.95 * 0.5 * (1.0 + math.cos(math.pi * min(1.0, t))))

    if a.resume:
        ck = torch.load(a.out)
        model.load_state_dict(ck["state"])
        optimizer.load_state_dict(ck["optimizer"])
        step, history = ck["step"], ck["history"]
        rng.bit_generator.state = ck["rng"]
        torch.set_rng_state(ck["torch_rng"])
        print(f"train: resuming at step {step}", flush=True)
    else:
        print(f"train: {len(data.train)} recordings ({data.lengths[data.train].sum() * 0.032 / 3600:.2f} h), "
              f"{len(data.val)} held back; {sum(q.numel() for q in model.parameters())} parameters", flush=True)
    stop = StopRequest()
    started = time.time()
    window_loss, window_start = [], time.time()
    while step < a.steps:
        for group in optimizer.param_groups:
            group["lr"] = rate(step)
        mags, labels = data.batch(rng, a.batch, a.chunks)
        with torch.autocast("cpu", dtype=torch.bfloat16, enabled=a.precision == "bfloat16"):
            logits, _ = model.logits(mags)
        weights = torch.from_numpy(metrics.offset_weights(labels.numpy(), a.offset_weight, a.offset_chunks))
        loss = F.binary_cross_entropy_with_logits(logits.float(), labels, weight=weights)
        optimizer.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        optimizer.step()
        step += 1
        window_loss.append(float(loss))
        if step % a.eval_every == 0 or step == a.steps:
            auc, val_loss = validate(model, data)
            line = {"step": step, "loss": round(float(np.mean(window_loss)), 4), "val_loss": round(val_loss, 4),
                    "val_auc": round(auc, 4), "lr": rate(step - 1),
                    "s_per_step": round((time.time() - window_start) / len(window_loss), 2)}
            history.append(line)
            print("train: " + json.dumps(line), flush=True)
            window_loss, window_start = [], time.time()
            save(a.out, model, optimizer, step, rng, history, a)
        out_of_time = a.max_minutes and time.time() - started > a.max_minutes * 60
        if (stop.asked or out_of_time) and step < a.steps:
            save(a.out, model, optimizer, step, rng, history, a)
            print(f"train: stopped after step {step}; --resume goes on", flush=True)
            sys.exit(3)
    with open(a.out + ".history.json", "w") as f:
        json.dump(history, f, indent=1)
    print("train: done", flush=True)


if __name__ == "__main__":
    main()
