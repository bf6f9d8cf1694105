#!/usr/bin/python3
"""Trains the model on windows cut from synthesised meetings (meetings.py).

  train.py --data DIR --out CHECKPOINT [--phases 384:3000,1500:12000:4] [--seed S]
           [--max-minutes M] [--resume]

Each phase trains a number of steps at an encoder window of CTX positions
(CTX x 0.02 s of audio). The library runs every window at 1500 positions
(30 s), so the last and longest phase is at 1500; a short first phase is
cheaper and gets the encoder listening. A phase may name its own number
of windows a step (CTX:STEPS:BATCH; --batch otherwise): a 1500-position
window holds four times the audio of a 384-position one. Windows and their
transcripts are the ones the library's walk over a recording produces (windows.py): at
the offsets it steps to and at any offset, with and without the prompt of
earlier windows' tokens, with timestamps and with <|notimestamps|>. The
encoder also learns the window's phonemes through a CTC head.

Prints the losses, the token accuracy, windows a second and seconds a step
as it goes, and at each evaluation the validation loss and the word error
rate of greedy decoding on windows of the validation meetings. The same
data, seed, phases and thread count give the same model. SIGINT or
SIGTERM, or --max-minutes running out, stops after the current step with
the checkpoint saved (exit status 3); --resume goes on from it.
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
import model_file
import vocabulary
import voices
import windows
from wer import word_errors


class Dataset:
    """The meetings of meetings.py: their metadata and their frames."""

    def __init__(self, directory):
        with open(os.path.join(directory, "meetings.jsonl")) as f:
            self.meetings = [json.loads(line) for line in f]
        total = sum(m["frames"] for m in self.meetings)
        self.mels = np.memmap(os.path.join(directory, "mels.f16"), dtype=np.float16, mode="r",
                              shape=(total, model_lib.N_MELS))


class Windows:
    """Seeded batches of windows cut from meetings, as tensors.

    Half the windows are where the library's walk over the meeting puts
    them (windows.library_walk), half at any 10 ms offset. Every window is
    trained twice: with timestamps, after the prompt of earlier windows'
    tokens the library would send (dropped in 30 % of the rows, as with the
    first window, a temperature fallback or --max-context 0), and with
    <|notimestamps|>, after the earlier words (also dropped in 30 %)."""

    def __init__(self, data, indices, classes, phonemes, units, seed):
        self.data, self.classes = data, classes
        self.phonemes = phonemes
        self.unit_ids = {u: i + 1 for i, u in enumerate(units)}  # 0 is the CTC blank
        self.word_class = {t.strip(): i for i, t in enumerate(vocabulary.TOKENS) if t.strip()}
        self.rng = np.random.default_rng(seed)
        indices = list(indices)
        clean = [i for i in indices if set(data.meetings[i]["condition"]) <= {"level_dbfs"}]
        # Meetings drawn in proportion to their length; "clean" ones only
        # for the first steps of a run (next(clean=True)).
        self.pools = {False: self.pool(indices), True: self.pool(clean or indices)}
        self.walks = {}

    def pool(self, indices):
        seconds = np.array([self.data.meetings[i]["seconds"] for i in indices])
        return indices, seconds / seconds.sum()

    def walk(self, index, ctx):
        key = (index, ctx)
        if key not in self.walks:
            m = self.data.meetings[index]
            self.walks[key] = windows.library_walk(m["sentences"], m["seconds"], ctx * 0.02, self.word_class.get)
        return self.walks[key]

    def window(self, index, ctx, at_walk, prompt):
        """One window's (w0, timestamp prompt, timestamp target); None if no
        target serves it."""
        m = self.data.meetings[index]
        steps = self.walk(index, ctx)
        if at_walk and steps:
            w0, history, target, _ = steps[self.rng.integers(len(steps))]
        else:
            w0 = self.rng.integers(0, max(1, int(m["seconds"] * 100) - 10)) / 100.0
            history = [h for s, h, _, _ in steps if s <= w0]
            history = history[-1] if history else []
            got = windows.timestamp_target(m["sentences"], w0, ctx * 0.02, self.word_class.get)
            if got is None:
                return None
            target = got[0]
        return w0, (history if prompt else []), target

    def next(self, ctx, batch, clean=False):
        indices, weights = self.pools[clean]
        chosen = []
        while len(chosen) < batch:
            index = indices[self.rng.choice(len(indices), p=weights)]
            at_walk, prompt = self.rng.random() < 0.5, self.rng.random() >= 0.3
            plain_prompt = self.rng.random() >= 0.3
            got = self.window(index, ctx, at_walk, prompt)
            if got is not None:
                chosen.append((index, *got, plain_prompt))
        return self.tensors(chosen, ctx)

    def tensors(self, chosen, ctx):
        c = self.classes
        length = ctx * 0.02
        mel = np.empty((len(chosen), model_lib.N_MELS, 2 * ctx), dtype=np.float32)
        ts_seqs, plain_seqs, units, truths = [], [], [], []
        for row, (index, w0, history, target, plain_prompt) in enumerate(chosen):
            m = self.data.meetings[index]
            f0 = int(round(w0 * 100))
            mel[row] = m["floor"]
            frames = self.data.mels[m["offset"] + f0:m["offset"] + min(m["frames"], f0 + 2 * ctx)]
            mel[row, :, :frames.shape[0]] = frames.T
            prompt = [c.prev] + c.ids(history) if history else []
            ts_seqs.append((prompt + [c.sot], c.ids(target)))
            plain = windows.plain_target(m["sentences"], w0, length, self.word_class.get)
            before = [self.word_class[w[0]] for s in m["sentences"] for w in s["words"]
                      if (w[1] + w[2]) / 2 < w0][-windows.PROMPT_TOKENS:]
            prompt = [c.prev] + before if plain_prompt and before else []
            plain_seqs.append((prompt + [c.sot, c.no_timestamps], c.ids(plain)))
            units.append([self.unit_ids[u] for u in windows.phonemes_in(m["sentences"], w0, length, self.phonemes)
                          if u in self.unit_ids])
            truths.append(" ".join(vocabulary.TOKENS[t].strip() for t in c.ids(plain)[:-1]))
        # The decoder has 448 positions: a long prompt gives way to the target.
        seqs = [(p[:1] + p[1 + max(0, len(p) + len(t) - model_lib.N_TEXT_CTX):] if len(p) > 2 else p, t)
                for p, t in ts_seqs + plain_seqs]
        width = max(len(p) + len(t) for p, t in seqs) - 1
        inputs = torch.full((len(seqs), width), c.eot, dtype=torch.long)
        targets = torch.full((len(seqs), width), -100, dtype=torch.long)
        for row, (p, t) in enumerate(seqs):
            s = p + t
            inputs[row, :len(s) - 1] = torch.tensor(s[:-1])
            # Only what follows the prompt is predicted; the prompt's last
            # token (<sot> or <|notimestamps|>) predicts the first.
            targets[row, len(p) - 1:len(s) - 1] = torch.tensor(t)
        return {
            "mel": torch.from_numpy(mel),
            "inputs": inputs,
            "targets": targets,
            "units": torch.tensor([u for us in units for u in us], dtype=torch.long),
            "unit_lengths": torch.tensor([len(us) for us in units], dtype=torch.long),
            "frame_lengths": torch.full((len(chosen),), ctx, dtype=torch.long),
            "truths": truths,
        }


def losses(model, batch):
    with torch.autocast("cpu", dtype=torch.bfloat16):
        audio = model.encoder(batch["mel"])
        # Rows 0..n-1 with timestamps, n..2n-1 without: the same audio.
        logits = model.decoder(batch["inputs"], audio)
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
def validate(model, sampler, indices, ctx, batch_size, limit):
    """Losses and greedy word error rate (no timestamps, no prompt) over
    the first `limit` windows of the library's walk over the validation
    meetings, each with its prompt."""
    model.eval()
    chosen = []
    for i in indices:
        for w0, history, target, _ in sampler.walk(i, ctx):
            chosen.append((i, w0, history, target, True))
    chosen = chosen[:limit]
    ce_sum = ctc_sum = 0.0
    errors = words = batches = 0
    for k in range(0, len(chosen), batch_size):
        batch = sampler.tensors(chosen[k:k + batch_size], ctx)
        ce, ctc, _ = losses(model, batch)
        ce_sum += ce.item()
        ctc_sum += ctc.item()
        batches += 1
        for text, truth in zip(greedy_transcripts(model, batch), batch["truths"]):
            e, n = word_errors(truth, text)
            errors += e
            words += n
    model.train()
    return {"ctx": ctx, "windows": len(chosen), "val_ce": ce_sum / max(1, batches),
            "val_ctc": ctc_sum / max(1, batches), "val_wer": errors / max(1, words)}


def parse_phases(text):
    phases = []
    for part in text.split(","):
        fields = [int(f) for f in part.split(":")]
        if len(fields) not in (2, 3):
            raise ValueError(f"phase {part!r} is not CTX:STEPS or CTX:STEPS:BATCH")
        phases.append((fields[0], fields[1], fields[2] if len(fields) == 3 else None))
        if not 1 <= phases[-1][0] <= model_lib.N_AUDIO_CTX:
            raise ValueError(f"window {fields[0]} outside 1..{model_lib.N_AUDIO_CTX}")
    return phases


def save(path, model, units, step, optimizer, scheduler, sampler, history, args):
    """Everything a later --resume needs to go on as if never stopped."""
    tmp = path + ".partial"
    torch.save({"dims": model.dims, "units": units, "state": model.state_dict(), "step": step,
                "optimizer": optimizer.state_dict(), "scheduler": scheduler.state_dict(),
                "sampler": {"rng": sampler.rng.bit_generator.state},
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
    p.add_argument("--phases", default="384:3000,1500:12000:4", help="CTX:STEPS[:BATCH],... in order")
    p.add_argument("--batch", type=int, default=16, help="windows a step (each trained twice) where a phase names none")
    p.add_argument("--lr", type=float, default=1.5e-3)
    p.add_argument("--warmup", type=int, default=300)
    p.add_argument("--ctc-weight", type=float, default=1.0)
    p.add_argument("--clean-steps", type=int, default=0,
                   help="the first steps take windows only from meetings recorded without a condition")
    p.add_argument("--state", type=int, default=192)
    p.add_argument("--heads", type=int, default=3)
    p.add_argument("--audio-layers", type=int, default=4)
    p.add_argument("--text-layers", type=int, default=3)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--val-meetings", type=int, default=8, help="last meetings of the set, kept out")
    p.add_argument("--val-windows", type=int, default=64)
    p.add_argument("--eval-every", type=int, default=500)
    p.add_argument("--log-every", type=int, default=25)
    p.add_argument("--max-minutes", type=float, default=0.0,
                   help="stop after this long with the checkpoint saved (exit status 3)")
    p.add_argument("--init", metavar="MODEL.bin",
                   help="start from this model file (export.py's; its width and heads, at most its layers)")
    p.add_argument("--resume", action="store_true",
                   help="go on from the checkpoint at --out (same data and options)")
    a = p.parse_args()

    torch.set_num_threads(a.threads)
    torch.manual_seed(a.seed)
    phases = parse_phases(a.phases)
    data = Dataset(a.data)
    phonemes = voices.word_phonemes(vocabulary.WORDS + vocabulary.DIGITS)
    units = "".join(sorted(set("".join(phonemes.values()))))
    n_train = len(data.meetings) - a.val_meetings
    if n_train < 1:
        sys.exit(f"train: {len(data.meetings)} meetings leave none for training")
    model = model_lib.Model(a.state, a.heads, a.audio_layers, a.text_layers, len(units))
    if a.init and not a.resume:
        try:
            print(f"train: starting from {model_file.initialise(model, a.init)}", flush=True)
        except (OSError, ValueError) as e:
            sys.exit(f"train: {e}")
    train_seconds = sum(m["seconds"] for m in data.meetings[:n_train])
    print(f"train: {sum(p.numel() for p in model.parameters())} parameters, {n_train} training "
          f"meetings ({train_seconds / 3600:.1f} h), {a.val_meetings} validation meetings, "
          f"{len(units)} phoneme units, {a.threads} threads", flush=True)
    sampler = Windows(data, range(n_train), model.classes, phonemes, units, a.seed)
    val_indices = list(range(n_train, len(data.meetings)))
    decay = [p for n, p in model.named_parameters() if p.dim() >= 2 and "embedding" not in n]
    keep = [p for n, p in model.named_parameters() if not (p.dim() >= 2 and "embedding" not in n)]
    optimizer = torch.optim.AdamW([{"params": decay, "weight_decay": 0.01},
                                   {"params": keep, "weight_decay": 0.0}], lr=a.lr, betas=(0.9, 0.98))
    total = sum(steps for _, steps, _ in phases)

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
        sampler.rng.bit_generator.state = saved["sampler"]["rng"]
        torch.set_rng_state(saved["torch_rng"])
        step, history = saved["step"], saved["history"]
        print(f"train: resuming after step {step}", flush=True)
    stop = StopRequest()
    started = time.time()
    phase_end = 0
    for ctx, steps, phase_batch in phases:
        batch_size = phase_batch or a.batch
        phase_end += steps
        if step >= phase_end:
            continue
        print(f"train: phase at {ctx} positions ({ctx * 0.02:.2f} s), {steps} steps of {batch_size} windows",
              flush=True)
        window = {"ce": 0.0, "ctc": 0.0, "acc": 0.0, "n": 0, "t": time.time(), "cpu": time.process_time()}
        while step < phase_end:
            out_of_time = a.max_minutes and time.time() - started > a.max_minutes * 60
            if stop.asked or out_of_time:
                save(a.out, model, units, step, optimizer, scheduler, sampler, history, a)
                print(f"train: stopped after step {step}; --resume goes on", flush=True)
                sys.exit(3)
            batch = sampler.next(ctx, batch_size, clean=step < a.clean_steps)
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
            if step % a.log_every == 0:
                dt = time.time() - window["t"]
                n = window["n"]
                print(f"step {step}/{total} ctx {ctx} ce {window['ce'] / n:.3f} ctc {window['ctc'] / n:.3f} "
                      f"acc {window['acc'] / n:.3f} lr {scheduler.get_last_lr()[0]:.2e} "
                      f"{n * batch_size / dt:.1f} windows/s {dt / n:.2f} s/step "
                      f"({(time.process_time() - window['cpu']) / n:.2f} cpu s/step) "
                      f"[{(time.time() - started) / 60:.1f} min]", flush=True)
                window = {"ce": 0.0, "ctc": 0.0, "acc": 0.0, "n": 0, "t": time.time(), "cpu": time.process_time()}
            if step % a.eval_every == 0:
                v = validate(model, sampler, val_indices, ctx, batch_size, a.val_windows)
                v["step"] = step
                history.append(v)
                print(f"validation at step {step}: {json.dumps(v)}", flush=True)
                save(a.out, model, units, step, optimizer, scheduler, sampler, history, a)
        save(a.out, model, units, step, optimizer, scheduler, sampler, history, a)
    v = validate(model, sampler, val_indices, phases[-1][0], phases[-1][2] or a.batch, a.val_windows)
    v["step"] = step
    history.append(v)
    print(f"validation at step {step}: {json.dumps(v)}", flush=True)
    print(f"train: {step} steps in {(time.time() - started) / 60:.1f} min, checkpoint {a.out}", flush=True)
    with open(a.out + ".history.json", "w") as f:
        json.dump(history, f, indent=1)


if __name__ == "__main__":
    main()
