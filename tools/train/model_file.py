"""Reads a model file export.py wrote back into the trainer's model, so that
a new run can start from a model trained before (train.py --init).

The file holds the library's layout: the magic, eleven hyper-parameters,
the mel filters, the ordinary tokens, then the tensors by name (the names
of model.py's state, innermost dimension first). Each class row of the
token embedding is read from its library id; the shared row from an id no
word uses. Blocks the new model has beyond the file's start as the
identity (their output projections zero), so that the model begins by
computing what the file's model computed; the CTC head, which no file
carries, starts afresh.
"""

import struct

import numpy as np
import torch

import export
import model as model_lib

_TYPES = {export.F32: "<f4", export.F16: "<f2"}


def read(path):
    """(hyper-parameters, {tensor name: float32 array}) of a model file."""
    with open(path, "rb") as f:
        data = f.read()
    at = 0

    def i32s(n):
        nonlocal at
        if at + 4 * n > len(data):
            raise ValueError(f"{path}: ends inside its header or a tensor's (a truncated model file)")
        values = struct.unpack_from(f"<{n}i", data, at)
        at += 4 * n
        return values

    magic = i32s(1)[0] & 0xFFFFFFFF
    if magic != export.MAGIC:
        raise ValueError(f"{path}: not a model file (magic {magic:#x})")
    names = ("n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer", "n_text_ctx",
             "n_text_state", "n_text_head", "n_text_layer", "n_mels", "ftype")
    hparams = dict(zip(names, i32s(11)))
    rows, columns = i32s(2)
    at += 4 * rows * columns
    count, = i32s(1)
    for _ in range(count):
        length, = i32s(1)
        at += length
    tensors = {}
    while at < len(data):
        n_dims, name_length, ggml_type = i32s(3)
        dims = i32s(n_dims)
        name = data[at:at + name_length].decode()
        at += name_length
        if ggml_type not in _TYPES:
            raise ValueError(f"{path}: tensor {name} has type {ggml_type}, not f32 or f16")
        size = int(np.prod(dims))
        dtype = np.dtype(_TYPES[ggml_type])
        tensors[name] = np.frombuffer(data, dtype, size, at).astype(np.float32).reshape(tuple(reversed(dims)))
        at += size * dtype.itemsize
    return hparams, tensors


def initialise(model, path):
    """Loads the file's weights into `model`, whose width and heads must be
    the file's and whose layers at least as many. Returns a one-line summary."""
    hparams, tensors = read(path)
    dims = model.dims
    if (hparams["n_audio_state"], hparams["n_audio_head"]) != (dims["n_state"], dims["n_head"]):
        raise ValueError(f"{path} has state {hparams['n_audio_state']} and {hparams['n_audio_head']} heads, "
                         f"the model {dims['n_state']} and {dims['n_head']}")
    if hparams["n_audio_layer"] > dims["n_audio_layer"] or hparams["n_text_layer"] > dims["n_text_layer"]:
        raise ValueError(f"{path} has more layers than the model")
    state = model.state_dict()
    loaded = set()
    classes = model.classes
    for name, value in tensors.items():
        if name == "encoder.positional_embedding":
            continue  # fixed sinusoids, not a parameter
        if name == "decoder.token_embedding.weight":
            shared = value[model_lib.EOT - 1]  # an ordinary id past the words: the shared row
            rows = [shared if file_id is None else value[file_id] for file_id in classes.file_ids]
            value = np.stack(rows)
        if name not in state:
            raise ValueError(f"{path}: tensor {name} has no place in the model")
        state[name] = torch.from_numpy(value.reshape(state[name].shape).copy())
        loaded.add(name)
    for name in state:
        if name in loaded or "phoneme_head" in name:
            continue
        if ".blocks." not in name:
            raise ValueError(f"{path} lacks {name}")
        # A new block: identity at first, through zero output projections.
        if name.endswith(("attn.out.weight", "attn.out.bias", "mlp.2.weight", "mlp.2.bias")):
            state[name] = torch.zeros_like(state[name])
    model.load_state_dict(state)
    return (f"{path}: state {hparams['n_audio_state']}, {hparams['n_audio_layer']} audio and "
            f"{hparams['n_text_layer']} text layers")
