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
import subprocess
import sys
import tempfile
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

    def __init__(self, data, indices, classes, phonemes, units, seed, first_only=False, next_start_weight=1.0):
        self.data, self.classes = data, classes
        self.first_only = first_only
        self.next_start_weight = next_start_weight
        self.phonemes = phonemes
        self.unit_ids = {u: i + 1 for i, u in enumerate(units)}  # 0 is the CTC blank
        self.word_class = {t.strip(): i for i, t in enumerate(vocabulary.TOKENS) if t.strip()}
        self.rng = np.random.default_rng(seed)
        indices = list(indices)
        clean = [i for i in indices if set(data.meetings[i]["condition"]) <= {"level_dbfs"}]
        english = [i for i in clean if all(v["engine"] == "espeak" and v["name"].startswith("en")
                                           for v in data.meetings[i]["speakers"])]
        # Meetings drawn in proportion to their length: "clean" ones (no
        # condition but the level) for the first steps of a run, and of
        # those the ones spoken by espeak-ng's English voices alone, the
        # voices a model started from the clip model knows.
        self.pools = {"all": self.pool(indices), "clean": self.pool(clean or indices),
                      "english": self.pool(english or clean or indices)}
        self.walks = {}

    def pool(self, indices):
        seconds = np.array([self.data.meetings[i]["seconds"] for i in indices])
        return indices, seconds / seconds.sum()

    def walk(self, index, ctx):
        key = (index, ctx)
        if key not in self.walks:
            m = self.data.meetings[index]
            self.walks[key] = windows.library_walk(m["sentences"], m["seconds"], ctx * 0.02, self.word_class.get,
                                                   self.first_only)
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
            got = windows.timestamp_target(m["sentences"], w0, ctx * 0.02, self.word_class.get, self.first_only)
            if got is None:
                return None
            target = got[0]
        return w0, (history if prompt else []), target

    def next(self, ctx, batch, pool="all", at_walk=0.5, prompts=0.7):
        """`batch` windows of the pool's meetings: at the walk's offsets in a
        share `at_walk` of them, after a prompt in a share `prompts`."""
        return self.tensors(self.draw(ctx, batch, pool, at_walk, prompts), ctx)

    def draw(self, ctx, batch, pool="all", at_walk=0.5, prompts=0.7):
        indices, weights = self.pools[pool]
        chosen = []
        while len(chosen) < batch:
            index = indices[self.rng.choice(len(indices), p=weights)]
            walk, prompt = self.rng.random() < at_walk, self.rng.random() >= 1.0 - prompts
            plain_prompt = self.rng.random() >= 1.0 - prompts
            got = self.window(index, ctx, walk, prompt)
            if got is not None:
                chosen.append((self.data, index, *got, plain_prompt))
        return chosen

    def tensors(self, chosen, ctx):
        c = self.classes
        length = ctx * 0.02
        mel = np.empty((len(chosen), model_lib.N_MELS, 2 * ctx), dtype=np.float32)
        ts_seqs, plain_seqs, units, truths, next_starts = [], [], [], [], []
        for row, (data, index, w0, history, target, plain_prompt) in enumerate(chosen):
            m = data.meetings[index]
            f0 = int(round(w0 * 100))
            mel[row] = m["floor"]
            frames = data.mels[m["offset"] + f0:m["offset"] + min(m["frames"], f0 + 2 * ctx)]
            mel[row, :, :frames.shape[0]] = frames.T
            prompt = [c.prev] + c.ids(history) if history else []
            ts_seqs.append((prompt + [c.sot], c.ids(target)))
            next_starts.append(windows.next_starts(target))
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
        # In bfloat16 the decoder's matrices are padded to a few widths:
        # oneDNN builds a kernel for every new shape, and a run that met
        # some 230 widths died in one of them (see losses_of_step).
        if AUTOCAST["enabled"]:
            width = min(model_lib.N_TEXT_CTX, -(-width // TEXT_WIDTH_STEP) * TEXT_WIDTH_STEP)
        inputs = torch.full((len(seqs), width), c.eot, dtype=torch.long)
        targets = torch.full((len(seqs), width), -100, dtype=torch.long)
        weights = torch.ones((len(seqs), width))
        for row, (p, t) in enumerate(seqs):
            s = p + t
            inputs[row, :len(s) - 1] = torch.tensor(s[:-1])
            # Only what follows the prompt is predicted; the prompt's last
            # token (<sot> or <|notimestamps|>) predicts the first.
            targets[row, len(p) - 1:len(s) - 1] = torch.tensor(t)
            for k in next_starts[row] if row < len(next_starts) else []:
                weights[row, len(p) - 1 + k] = self.next_start_weight
        return {
            "mel": torch.from_numpy(mel),
            "inputs": inputs,
            "targets": targets,
            "weights": weights,
            "units": torch.tensor([u for us in units for u in us], dtype=torch.long),
            "unit_lengths": torch.tensor([len(us) for us in units], dtype=torch.long),
            "frame_lengths": torch.full((len(chosen),), ctx, dtype=torch.long),
            "truths": truths,
        }


# Matrices in bfloat16 autocast (--precision): fast where the processor
# has bfloat16 instructions; elsewhere PyTorch's bfloat16 matrices are no
# faster than Debian's reference float32 BLAS, and float32 through
# OpenBLAS (run.sh) is some fifteen times faster than either.
AUTOCAST = {"enabled": True}
TEXT_WIDTH_STEP = 64


def matrices():
    return torch.autocast("cpu", dtype=torch.bfloat16, enabled=AUTOCAST["enabled"])


def losses_of_step(model, batch, step):
    """losses(), and if PyTorch's bfloat16 arithmetic fails on a batch (the
    third meeting recipe ended in std::bad_array_new_length from the
    oneDNN matrix product of the decoder's first projection on an ordinary
    batch), the same batch in float32: the run goes on, and a resumed run
    meets the same failure and does the same."""
    try:
        return losses(model, batch)
    except RuntimeError as e:
        if not AUTOCAST["enabled"]:
            raise
        print(f"train: step {step + 1} failed in bfloat16 ({e}); this step in float32", flush=True)
        AUTOCAST["enabled"] = False
        try:
            return losses(model, batch)
        finally:
            AUTOCAST["enabled"] = True


def losses(model, batch):
    with matrices():
        audio = model.encoder(batch["mel"])
        # Rows 0..n-1 with timestamps, n..2n-1 without: the same audio.
        logits = model.decoder(batch["inputs"], audio)
        phoneme_logits = model.encoder.phoneme_head(audio)
    # Weighted where a position weighs more (Windows.next_start_weight),
    # over the number of positions predicted: the plain mean without weights.
    each = F.cross_entropy(logits.reshape(-1, logits.shape[-1]), batch["targets"].reshape(-1), ignore_index=-100,
                           reduction="none")
    predicted = (batch["targets"] != -100).sum().clamp(min=1)
    ce = (each * batch["weights"].reshape(-1)).sum() / predicted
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
    with matrices():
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
            chosen.append((sampler.data, i, w0, history, target, True))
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


class Curriculum:
    """What a step's windows are made of. Without a ramp: every window from
    the meetings (the clean ones for the first clean_steps), half at the
    walk's offsets, 70 % after a prompt. With a ramp of R steps, the
    meetings come in by a share r = step / R: windows from meetings of
    espeak-ng's English voices alone, clean, then from any clean meeting
    and any meeting (r/2 each); at the walk's offsets 80 % falling to 50 %;
    prompts 0 rising to 70 %. The clip sampler's windows (the recordings the
    clip model learnt from, at the walk's offsets, no prompt) take a fixed
    share of every step."""

    def __init__(self, sampler, clips, clip_windows, ramp_steps, clean_steps):
        self.sampler, self.clips, self.clip_windows = sampler, clips, clip_windows if clips else 0
        self.ramp_steps, self.clean_steps = ramp_steps, clean_steps

    def batch(self, step, ctx, size):
        if not self.ramp_steps and not self.clip_windows:
            return self.sampler.next(ctx, size, pool="clean" if step < self.clean_steps else "all")
        r = min(1.0, step / self.ramp_steps) if self.ramp_steps else 1.0
        chosen = []
        for _ in range(size - self.clip_windows):
            u = self.sampler.rng.random()
            pool = "english" if u < 1.0 - r else "clean" if u < 1.0 - r / 2 else "all"
            if step < self.clean_steps and pool == "all":
                pool = "clean"
            chosen += self.sampler.draw(ctx, 1, pool, at_walk=0.8 - 0.3 * r, prompts=0.7 * r)
        if self.clip_windows:
            chosen += self.clips.draw(ctx, self.clip_windows, at_walk=1.0, prompts=0.0)
        return self.sampler.tensors(chosen, ctx)


def probe(checkpoint, sets, binary, workdir):
    """The checkpoint's figures through the program (default options, two
    threads) on the held-out meeting and the held-out clips."""
    model_path = os.path.join(workdir, "probe.bin")
    summary = os.path.join(workdir, "probe.json")
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run([sys.executable, os.path.join(here, "export.py"), checkpoint, model_path], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([sys.executable, os.path.join(here, "evaluate.py"), "--binary", binary, "--model", model_path,
                    "--sets", sets, "--threads", "2", "--only", "meeting,held-out-clips", "--summary", summary],
                   check=True, stdout=subprocess.DEVNULL)
    with open(summary) as f:
        got = json.load(f)["sets"]
    m = got["meeting"]
    return {"meeting_wer": m["wer"], "meeting_missed": m["sentences_missed"],
            "meeting_words_in_silence": m["words_in_silence"], "meeting_start_median": m["start_error_s"]["median"],
            "clips_wer": got["held-out-clips"]["wer"]}


def save(path, model, units, step, optimizer, scheduler, sampler, history, args, clips=None):
    """Everything a later --resume needs to go on as if never stopped."""
    tmp = path + ".partial"
    rngs = {"rng": sampler.rng.bit_generator.state}
    if clips is not None:
        rngs["clips_rng"] = clips.rng.bit_generator.state
    torch.save({"dims": model.dims, "units": units, "state": model.state_dict(), "step": step,
                "optimizer": optimizer.state_dict(), "scheduler": scheduler.state_dict(),
                "sampler": rngs,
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
    p.add_argument("--first-only", action="store_true",
                   help="transcripts end after a window's first sentence (windows.timestamp_target)")
    p.add_argument("--next-start-weight", type=float, default=1.0,
                   help="loss weight of a next sentence's start after a sentence's end, where end-of-text "
                        "would skip the rest of the window")
    p.add_argument("--clip-data", metavar="DIR", help="meetings.py --clips recordings, mixed into every step")
    p.add_argument("--clip-windows", type=int, default=1, help="windows a step from --clip-data")
    p.add_argument("--ramp-steps", type=int, default=0,
                   help="steps over which voices, conditions and prompts come in (Curriculum)")
    p.add_argument("--probe-every", type=int, default=0,
                   help="every this many steps, the held-out meeting and clips through the program")
    p.add_argument("--probe-sets", metavar="DIR", help="evalsets.py's directory, for --probe-every")
    p.add_argument("--binary", help="the program, for --probe-every")
    p.add_argument("--clip-limit", type=float, default=0.08,
                   help="a checkpoint is kept as the best only with the held-out clips' word errors at most this")
    p.add_argument("--patience", type=int, default=0,
                   help="stop after this many probes without a better meeting figure, whatever the clips' (0: never)")
    p.add_argument("--state", type=int, default=192)
    p.add_argument("--heads", type=int, default=3)
    p.add_argument("--audio-layers", type=int, default=4)
    p.add_argument("--text-layers", type=int, default=3)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--precision", choices=["bfloat16", "float32"], default="bfloat16",
                   help="the matrices' arithmetic (see matrices())")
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
    AUTOCAST["enabled"] = a.precision == "bfloat16"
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
    sampler = Windows(data, range(n_train), model.classes, phonemes, units, a.seed, a.first_only,
                      a.next_start_weight)
    clips = None
    if a.clip_data:
        clip_data = Dataset(a.clip_data)
        clips = Windows(clip_data, range(len(clip_data.meetings)), model.classes, phonemes, units, a.seed + 1,
                        a.first_only, a.next_start_weight)
    curriculum = Curriculum(sampler, clips, a.clip_windows, a.ramp_steps, a.clean_steps)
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
        if clips is not None:
            clips.rng.bit_generator.state = saved["sampler"]["clips_rng"]
        torch.set_rng_state(saved["torch_rng"])
        step, history = saved["step"], saved["history"]
        print(f"train: resuming after step {step}", flush=True)
    stop = StopRequest()
    started = time.time()
    phase_end = 0
    stalled = False
    for ctx, steps, phase_batch in phases:
        if stalled:
            break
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
                save(a.out, model, units, step, optimizer, scheduler, sampler, history, a, clips)
                print(f"train: stopped after step {step}; --resume goes on", flush=True)
                sys.exit(3)
            batch = curriculum.batch(step, ctx, batch_size)
            ce, ctc, acc = losses_of_step(model, batch, step)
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
                save(a.out, model, units, step, optimizer, scheduler, sampler, history, a, clips)
            if a.probe_every and step % a.probe_every == 0:
                if step % a.eval_every:
                    save(a.out, model, units, step, optimizer, scheduler, sampler, history, a, clips)
                with tempfile.TemporaryDirectory(prefix="orlent-probe-") as workdir:
                    got = probe(a.out, a.probe_sets, a.binary, workdir)
                probes = [h for h in history if "probe" in h]
                kept = [h for h in probes if h.get("best")]
                best = got["clips_wer"] <= a.clip_limit and \
                    (not kept or got["meeting_wer"] < kept[-1]["probe"]["meeting_wer"])
                history.append({"step": step, "probe": got, "best": best})
                if best:
                    save(a.out + ".best", model, units, step, optimizer, scheduler, sampler, history, a, clips)
                print(f"probe at step {step} through the program: {json.dumps(got)}"
                      f"{' (best so far)' if best else ''}", flush=True)
                save(a.out, model, units, step, optimizer, scheduler, sampler, history, a, clips)
                # Stalled: no better meeting figure, clips or not, for a while.
                figures = [h["probe"]["meeting_wer"] for h in history if "probe" in h]
                last_better = max(i for i, f in enumerate(figures) if all(f < g for g in figures[:i]))
                if a.patience and len(figures) - 1 - last_better >= a.patience:
                    print(f"train: no better meeting figure in {a.patience} probes; stopping", flush=True)
                    stalled = True
                    break
        save(a.out, model, units, step, optimizer, scheduler, sampler, history, a, clips)
    v = validate(model, sampler, val_indices, phases[-1][0], phases[-1][2] or a.batch, a.val_windows)
    v["step"] = step
    history.append(v)
    print(f"validation at step {step}: {json.dumps(v)}", flush=True)
    print(f"train: {step} steps in {(time.time() - started) / 60:.1f} min, checkpoint {a.out}", flush=True)
    with open(a.out + ".history.json", "w") as f:
        json.dump(history, f, indent=1)


if __name__ == "__main__":
    main()
