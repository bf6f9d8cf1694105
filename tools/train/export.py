#!/usr/bin/python3
"""Writes a trained checkpoint as a model file the recognition library loads.

  export.py CHECKPOINT MODEL.bin

The layout is the one the model forge (tools/whisper_forge.cc) writes and
the library's loader reads: the magic, eleven hyper-parameters (ftype 1:
matrices and convolutions in f16, the rest f32), the mel filterbank, the
ordinary tokens, then exactly the loader's tensors with its shapes
(innermost dimension first), and nothing after the last one.

The vocabulary lists ids 0-255 (every single byte, so " " is id 32) and the
words from id 256 on; the library names the ids after them itself. Rows of
the token embedding that training did not have (every other ordinary id,
and the special tokens the library always suppresses) all get the shared
row: the trainer scored that row with log(their count) added, which is
what the library's softmax over the identical rows amounts to.
"""

import os
import struct
import sys

import numpy as np
import torch

import audio
import model as model_lib
import vocabulary

MAGIC = 0x67676D6C
F32, F16 = 0, 1


class Writer:
    def __init__(self, f):
        self.f = f
        self.tensors = 0

    def i32(self, *values):
        self.f.write(struct.pack(f"<{len(values)}i", *values))

    def string(self, data: bytes):
        self.f.write(struct.pack("<I", len(data)) + data)

    def tensor(self, name, array, ggml_type):
        array = np.ascontiguousarray(array)
        dims = list(reversed(array.shape))
        encoded = name.encode()
        self.i32(len(dims), len(encoded), ggml_type, *dims)
        self.f.write(encoded)
        self.f.write(array.astype("<f2" if ggml_type == F16 else "<f4").tobytes())
        self.tensors += 1


def vocabulary_entries():
    entries = [bytes([b]) for b in range(256)]
    for i, token in enumerate(vocabulary.TOKENS):
        file_id = model_lib.Classes.token_file_id(i)
        if file_id >= 256:
            assert file_id == len(entries)
            entries.append(token.encode())
    return entries


def token_embedding(weight, classes):
    """n_vocab x state: each class row at its library ids, the shared row
    everywhere else."""
    table = np.repeat(weight[classes.other][None, :], model_lib.N_VOCAB, axis=0)
    for row, file_id in enumerate(classes.file_ids):
        if file_id is not None:
            table[file_id] = weight[row]
    return table


def export(checkpoint, path):
    saved = torch.load(checkpoint, map_location="cpu")
    dims = saved["dims"]
    m = model_lib.Model(**dims)
    m.load_state_dict(saved["state"])
    state = {k: v.float().numpy() for k, v in m.state_dict().items()}
    n = dims["n_state"]

    with open(path + ".partial", "wb") as f:
        w = Writer(f)
        w.i32(MAGIC)
        w.i32(model_lib.N_VOCAB, model_lib.N_AUDIO_CTX, n, dims["n_head"], dims["n_audio_layer"],
              model_lib.N_TEXT_CTX, n, dims["n_head"], dims["n_text_layer"], model_lib.N_MELS, 1)
        filters = audio.mel_filterbank()
        w.i32(*filters.shape)
        f.write(filters.astype("<f4").tobytes())
        entries = vocabulary_entries()
        w.i32(len(entries))
        for entry in entries:
            w.string(entry)

        w.tensor("encoder.positional_embedding", model_lib.sinusoids(model_lib.N_AUDIO_CTX, n).numpy(), F32)
        for name, value in state.items():
            if not name.startswith("encoder.") or "phoneme_head" in name:
                continue
            if name.endswith(".bias") and name.startswith("encoder.conv"):
                value = value.reshape(n, 1)  # the loader's [1, state]
            matrix = value.ndim >= 2 and name.endswith(".weight")
            w.tensor(name, value, F16 if matrix else F32)
        w.tensor("decoder.positional_embedding", state["decoder.positional_embedding"], F32)
        w.tensor("decoder.token_embedding.weight",
                 token_embedding(state["decoder.token_embedding.weight"], m.classes), F16)
        for name, value in state.items():
            if not name.startswith("decoder.") or "embedding" in name:
                continue
            matrix = value.ndim >= 2 and name.endswith(".weight")
            w.tensor(name, value, F16 if matrix else F32)
        # What the loader creates: 7 encoder and 4 decoder tensors outside the
        # blocks, 15 an audio block (keys have no bias), 24 a text block.
        expected = 11 + 15 * dims["n_audio_layer"] + 24 * dims["n_text_layer"]
        if w.tensors != expected:
            sys.exit(f"export: wrote {w.tensors} tensors, the loader wants {expected}")
    os.replace(path + ".partial", path)
    print(f"export: {path}: {w.tensors} tensors, {os.path.getsize(path)} bytes, step {saved['step']}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: export.py CHECKPOINT MODEL.bin")
    export(sys.argv[1], sys.argv[2])
