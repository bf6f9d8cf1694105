#!/usr/bin/python3
"""Writes a trained detector checkpoint in the library's VAD file format.

  write_detector.py CHECKPOINT OUT.bin

The layout is the one tools/vad_forge.cc writes and the library's loader
(whisper_vad_init_with_params) reads: the magic, the model type as a
length-prefixed string, version 1.0.0, the window (512) and context (64),
the four convolutions' (in, out, kernel), the LSTM's input and hidden
sizes, the final projection's in and out; then the tensors in that order,
innermost dimension first: the STFT basis, each convolution's weight (f16)
and bias (f32), the LSTM's four (f32), the final weight (f16) and bias.
Nothing follows the last tensor. The tensor writer is the recognition
exporter's (tools/train/export.py).
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "train"))

import torch  # noqa: E402

import detector  # noqa: E402
from export import F16, F32, MAGIC, Writer  # noqa: E402

MODEL_TYPE = b"orlent-trained-vad"


def write(model, path):
    state = {k: v.detach().to(torch.float32).numpy() for k, v in model.state_dict().items()}
    tmp = path + ".partial"
    with open(tmp, "wb") as f:
        w = Writer(f)
        w.i32(MAGIC)
        w.string(MODEL_TYPE)
        w.i32(1, 0, 0, detector.WINDOW, 64, len(detector.CONVS))
        for i, o, _ in detector.CONVS:
            w.i32(i, o, detector.KERNEL)
        w.i32(detector.HOP, detector.HIDDEN, detector.HIDDEN, 1)
        w.tensor("_model.stft.forward_basis_buffer", detector.stft_basis()[:, None, :], F16)
        for n in range(len(detector.CONVS)):
            prefix = f"_model.encoder.{n}.reparam_conv."
            w.tensor(prefix + "weight", state[f"convs.{n}.weight"], F16)
            w.tensor(prefix + "bias", state[f"convs.{n}.bias"], F32)
        w.tensor("_model.decoder.rnn.weight_ih", state["lstm.weight_ih_l0"], F32)
        w.tensor("_model.decoder.rnn.weight_hh", state["lstm.weight_hh_l0"], F32)
        w.tensor("_model.decoder.rnn.bias_ih", state["lstm.bias_ih_l0"], F32)
        w.tensor("_model.decoder.rnn.bias_hh", state["lstm.bias_hh_l0"], F32)
        w.tensor("_model.decoder.decoder.2.weight", state["out.weight"], F16)
        w.tensor("_model.decoder.decoder.2.bias", state["out.bias"], F32)
    os.replace(tmp, path)


def load(checkpoint):
    model = detector.Detector()
    model.load_state_dict(torch.load(checkpoint)["state"])
    return model.eval()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: write_detector.py CHECKPOINT OUT.bin")
    write(load(sys.argv[1]), sys.argv[2])


if __name__ == "__main__":
    main()
