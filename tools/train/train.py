#!/usr/bin/python3
"""Trains the model on a synthesised set (see synth.py).

  train.py --data DIR --out CHECKPOINT [--phases 384:6000,1500:1500] [--seed S]

Each phase trains a number of steps at an encoder window of CTX positions
(CTX x 0.02 s of audio; only clips that fit take part). The library runs
models at 1500 positions, padding short audio with silence frames, so the
last phase should be at 1500: a model that only ever saw short windows is
lost in 22 s of padding. Every clip is trained twice per step, with
timestamps and with <|notimestamps|>, and the encoder learns the clip's
phonemes through a CTC head, which is what gets it listening early.

Prints the losses, the token accuracy, clips a second and seconds a step as
it goes, and at each evaluation the validation loss and the word error rate
of greedy decoding on the validation clips. The same data, seed, phases and
thread count give the same model. SIGINT or SIGTERM stops after the
current step with the checkpoint saved (exit status 3); --resume goes on
from it.
"""

import argparse
import json
import math
import os
import signal
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

import model as model_lib
import vocabulary
from wer import word_errors


class Dataset:
    def __init__(self, directory):
        with open(os.path.join(directory, "clips.jsonl")) as f:
            self.clips = [json.loads(line) for line in f]
        total = sum(c["frames"] for c in self.clips)
        self.mels = np.memmap(os.path.join(directory, "mels.f16"), dtype=np.float16, mode="r",
                              shape=(total, model_lib.N_MELS))

    def phoneme_inventory(self):
        units = set()
        for c in self.clips:
            units.update(c["phonemes"])
        return "".join(sorted(units))


class Batcher:
    """Seeded batches of clips that fit a window, as tensors."""

    def __init__(self, data, indices, classes, units, seed):
        self.data, self.indices, self.classes = data, np.asarray(indices), classes
        self.unit_ids = {u: i + 1 for i, u in enumerate(units)}  # 0 is the CTC blank
        self.rng = np.random.default_rng(seed)
        self.order, self.pos = [], 0

    def fitting(self, ctx):
        return [i for i in self.indices if self.data.clips[i]["frames"] <= 2 * ctx]

    def next(self, ctx, batch):
        if self.pos + batch > len(self.order):
            self.order = self.rng.permutation(self.fitting(ctx))
            self.pos = 0
        chosen = self.order[self.pos:self.pos + batch]
        self.pos += batch
        return self.tensors(chosen, ctx)

    def tensors(self, chosen, ctx):
        clips = [self.data.clips[i] for i in chosen]
        mel = np.empty((len(clips), model_lib.N_MELS, 2 * ctx), dtype=np.float32)
        for row, c in enumerate(clips):
            mel[row] = c["floor"]
            frames = self.data.mels[c["offset"]:c["offset"] + min(c["frames"], 2 * ctx)]
            mel[row, :, :frames.shape[0]] = frames.T
        seqs = [self.classes.targets(c["segments"], ts) for ts in (True, False) for c in clips]
        width = max(len(s) for s in seqs) - 1
        inputs = torch.full((len(seqs), width), self.classes.eot, dtype=torch.long)
        targets = torch.full((len(seqs), width), -100, dtype=torch.long)
        for row, s in enumerate(seqs):
            inputs[row, :len(s) - 1] = torch.tensor(s[:-1])
            targets[row, :len(s) - 1] = torch.tensor(s[1:])
            if s[1] == self.classes.no_timestamps:
                targets[row, 0] = -100  # part of the prompt, not predicted
        units = [[self.unit_ids[u] for u in c["phonemes"] if u in self.unit_ids] for c in clips]
        return {
            "mel": torch.from_numpy(mel),
            "inputs": inputs,
            "targets": targets,
            "units": torch.tensor([u for us in units for u in us], dtype=torch.long),
            "unit_lengths": torch.tensor([len(us) for us in units], dtype=torch.long),
            "frame_lengths": torch.tensor([min(ctx, (c["frames"] + 1) // 2) for c in clips]),
            "clips": clips,
        }


def losses(model, batch):
    with torch.autocast("cpu", dtype=torch.bfloat16):
        audio = model.encoder(batch["mel"])
        n = audio.shape[0]
        logits = model.decoder(batch["inputs"], torch.cat([audio, audio]))
        phoneme_logits = model.encoder.phoneme_head(audio)
    ce = F.cross_entropy(logits.reshape(-1, logits.shape[-1]), batch["targets"].reshape(-1), ignore_index=-100)
    log_probs = F.log_softmax(phoneme_logits.float(), dim=-1).transpose(0, 1)
    ctc = F.ctc_loss(log_probs, batch["units"], batch["frame_lengths"], batch["unit_lengths"],
                     zero_infinity=True)
    mask = batch["targets"] != -100
    accuracy = ((logits.argmax(-1) == batch["targets"]) & mask).sum().item() / max(1, mask.sum().item())
    return ce, ctc, accuracy


@torch.no_grad()
def greedy_transcripts(model, batch, max_tokens=40):
    """Greedy decoding without timestamps, as text."""
    c = model.classes
    with torch.autocast("cpu", dtype=torch.bfloat16):
        audio = model.encoder(batch["mel"])
        n = audio.shape[0]
        tokens = torch.tensor([[c.sot, c.no_timestamps]] * n)
        done = torch.zeros(n, dtype=torch.bool)
        for _ in range(max_tokens):
            logits = model.decoder(tokens, audio)[:, -1].float()
            logits[:, c.timestamp0:] = float("-inf")  # timestamps, others, specials
            nxt = logits.argmax(-1)
            nxt[done] = c.eot
            tokens = torch.cat([tokens, nxt[:, None]], dim=1)
            done |= nxt == c.eot
            if done.all():
                break
    texts = []
    for row in tokens[:, 2:].tolist():
        words = [vocabulary.TOKENS[t].strip() for t in row if t < c.n_tokens]
        texts.append(" ".join(w for w in words if w))
    return texts


@torch.no_grad()
def validate(model, batcher, indices, ctx, batch_size):
    model.eval()
    fitting = [i for i in indices if batcher.data.clips[i]["frames"] <= 2 * ctx]
    ce_sum = ctc_sum = 0.0
    errors = words = batches = 0
    for k in range(0, len(fitting), batch_size):
        batch = batcher.tensors(fitting[k:k + batch_size], ctx)
        ce, ctc, _ = losses(model, batch)
        ce_sum += ce.item()
        ctc_sum += ctc.item()
        batches += 1
        for text, clip in zip(greedy_transcripts(model, batch), batch["clips"]):
            truth = " ".join(s[2] for s in clip["segments"])
            e, n = word_errors(truth, text)
            errors += e
            words += n
    model.train()
    return {"ctx": ctx, "clips": len(fitting), "val_ce": ce_sum / max(1, batches),
            "val_ctc": ctc_sum / max(1, batches), "val_wer": errors / max(1, words)}


def parse_phases(text):
    phases = []
    for part in text.split(","):
        ctx, steps = part.split(":")
        phases.append((int(ctx), int(steps)))
        if not 1 <= phases[-1][0] <= model_lib.N_AUDIO_CTX:
            raise ValueError(f"window {ctx} outside 1..{model_lib.N_AUDIO_CTX}")
    return phases


def save(path, model, units, step, optimizer, scheduler, batcher, history, args):
    """Everything a later --resume needs to go on as if never stopped."""
    tmp = path + ".partial"
    torch.save({"dims": model.dims, "units": units, "state": model.state_dict(), "step": step,
                "optimizer": optimizer.state_dict(), "scheduler": scheduler.state_dict(),
                "batcher": {"rng": batcher.rng.bit_generator.state, "order": list(map(int, batcher.order)),
                            "pos": batcher.pos},
                "torch_rng": torch.get_rng_state(), "history": history, "args": vars(args)}, tmp)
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
    p.add_argument("--phases", default="384:6000,1500:1500", help="CTX:STEPS,... in order")
    p.add_argument("--batch", type=int, default=16, help="clips a step (each trained twice)")
    p.add_argument("--lr", type=float, default=2e-3)
    p.add_argument("--warmup", type=int, default=200)
    p.add_argument("--ctc-weight", type=float, default=1.0)
    p.add_argument("--state", type=int, default=128)
    p.add_argument("--heads", type=int, default=2)
    p.add_argument("--audio-layers", type=int, default=3)
    p.add_argument("--text-layers", type=int, default=3)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--val-clips", type=int, default=128, help="last clips of the set, kept out")
    p.add_argument("--eval-every", type=int, default=500)
    p.add_argument("--log-every", type=int, default=25)
    p.add_argument("--resume", action="store_true",
                   help="go on from the checkpoint at --out (same data and options)")
    a = p.parse_args()

    torch.set_num_threads(a.threads)
    torch.manual_seed(a.seed)
    phases = parse_phases(a.phases)
    data = Dataset(a.data)
    units = data.phoneme_inventory()
    n_train = len(data.clips) - a.val_clips
    if n_train < a.batch:
        sys.exit(f"train: {len(data.clips)} clips leave too few for training")
    model = model_lib.Model(a.state, a.heads, a.audio_layers, a.text_layers, len(units))
    print(f"train: {sum(p.numel() for p in model.parameters())} parameters, {n_train} training "
          f"clips, {a.val_clips} validation clips, {len(units)} phoneme units, {a.threads} threads",
          flush=True)
    batcher = Batcher(data, range(n_train), model.classes, units, a.seed)
    val_indices = list(range(n_train, len(data.clips)))
    decay = [p for n, p in model.named_parameters() if p.dim() >= 2 and "embedding" not in n]
    keep = [p for n, p in model.named_parameters() if not (p.dim() >= 2 and "embedding" not in n)]
    optimizer = torch.optim.AdamW([{"params": decay, "weight_decay": 0.01},
                                   {"params": keep, "weight_decay": 0.0}], lr=a.lr, betas=(0.9, 0.98))
    total = sum(steps for _, steps in phases)

    def rate(step):
        if step < a.warmup:
            return (step + 1) / a.warmup
        return 0.1 + 0.9 * 0.5 * (1 + math.cos(math.pi * (step - a.warmup) / max(1, total - a.warmup)))

    scheduler = torch.optim.lr_scheduler.LambdaLR(optimizer, rate)
    step = 0
    history = []
    if a.resume:
        saved = torch.load(a.out, map_location="cpu")
        if saved["units"] != units or saved["dims"] != model.dims:
            sys.exit("train: the checkpoint was trained on other data or another shape")
        model.load_state_dict(saved["state"])
        optimizer.load_state_dict(saved["optimizer"])
        scheduler.load_state_dict(saved["scheduler"])
        batcher.rng.bit_generator.state = saved["batcher"]["rng"]
        batcher.order, batcher.pos = np.asarray(saved["batcher"]["order"], dtype=int), saved["batcher"]["pos"]
        torch.set_rng_state(saved["torch_rng"])
        step, history = saved["step"], saved["history"]
        print(f"train: resuming after step {step}", flush=True)
    stop = StopRequest()
    started = time.time()
    phase_end = 0
    for ctx, steps in phases:
        phase_end += steps
        if step >= phase_end:
            continue
        fitting = len(batcher.fitting(ctx))
        print(f"train: phase at {ctx} positions ({ctx * 0.02:.2f} s), {steps} steps, "
              f"{fitting} clips fit", flush=True)
        if fitting < a.batch:
            sys.exit("train: too few clips fit the window")
        window = {"ce": 0.0, "ctc": 0.0, "acc": 0.0, "n": 0, "t": time.time(), "clips": 0,
                          "cpu": time.process_time()}
        while step < phase_end:
            if stop.asked:
                save(a.out, model, units, step, optimizer, scheduler, batcher, history, a)
                print(f"train: stopped after step {step}; --resume goes on", flush=True)
                sys.exit(3)
            batch = batcher.next(ctx, a.batch)
            ce, ctc, acc = losses(model, batch)
            loss = ce + a.ctc_weight * ctc
            optimizer.zero_grad(set_to_none=True)
            loss.backward()
            torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
            optimizer.step()
            scheduler.step()
            step += 1
            window["ce"] += ce.item()
            window["ctc"] += ctc.item()
            window["acc"] += acc
            window["n"] += 1
            window["clips"] += len(batch["clips"])
            if step % a.log_every == 0:
                dt = time.time() - window["t"]
                n = window["n"]
                print(f"step {step}/{total} ctx {ctx} ce {window['ce'] / n:.3f} ctc {window['ctc'] / n:.3f} "
                      f"acc {window['acc'] / n:.3f} lr {scheduler.get_last_lr()[0]:.2e} "
                      f"{window['clips'] / dt:.1f} clips/s {dt / n:.2f} s/step "
                      f"({(time.process_time() - window['cpu']) / n:.2f} cpu s/step) "
                      f"[{(time.time() - started) / 60:.1f} min]", flush=True)
                window = {"ce": 0.0, "ctc": 0.0, "acc": 0.0, "n": 0, "t": time.time(), "clips": 0,
                          "cpu": time.process_time()}
            if step % a.eval_every == 0:
                v = validate(model, batcher, val_indices, ctx, a.batch)
                v["step"] = step
                history.append(v)
                print(f"validation at step {step}: {json.dumps(v)}", flush=True)
                save(a.out, model, units, step, optimizer, scheduler, batcher, history, a)
        save(a.out, model, units, step, optimizer, scheduler, batcher, history, a)
    v = validate(model, batcher, val_indices, phases[-1][0], a.batch)
    v["step"] = step
    history.append(v)
    print(f"validation at step {step}: {json.dumps(v)}", flush=True)
    print(f"train: {step} steps in {(time.time() - started) / 60:.1f} min, checkpoint {a.out}", flush=True)
    with open(a.out + ".history.json", "w") as f:
        json.dump(history, f, indent=1)


if __name__ == "__main__":
    main()
