"""The recognition library's own voice-activity detection, through ctypes on
the built libwhisper.so (include/whisper.h's whisper_vad_* functions).

Library(build_dir).detect(model, samples, params) loads the model, runs the
detector over the samples from a zero state, and returns the probability of
each 512-sample chunk and the segments the library's own segment logic makes
of them with the given options (seconds). The default options are
orlent-whisper's defaults, which are the library's.
"""

import ctypes
import os

import numpy as np


class VadParams(ctypes.Structure):
    _fields_ = [("threshold", ctypes.c_float), ("min_speech_duration_ms", ctypes.c_int),
                ("min_silence_duration_ms", ctypes.c_int), ("max_speech_duration_s", ctypes.c_float),
                ("speech_pad_ms", ctypes.c_int), ("samples_overlap", ctypes.c_float)]


class VadContextParams(ctypes.Structure):
    _fields_ = [("n_threads", ctypes.c_int), ("use_gpu", ctypes.c_bool), ("gpu_device", ctypes.c_int)]


class Library:
    def __init__(self, build_dir):
        path = os.path.join(build_dir, "lib", "orlent", "libwhisper.so.1")
        lib = ctypes.CDLL(path)
        # Its CPU back ends sit beside it; nothing else tells it where.
        ggml = ctypes.CDLL(os.path.join(build_dir, "lib", "orlent", "libggml.so.0"))
        ggml.ggml_backend_load_all_from_path.argtypes = [ctypes.c_char_p]
        ggml.ggml_backend_load_all_from_path(os.path.dirname(path).encode())
        p = ctypes.c_void_p
        lib.whisper_vad_default_params.restype = VadParams
        lib.whisper_vad_default_context_params.restype = VadContextParams
        lib.whisper_vad_init_from_file_with_params.argtypes = [ctypes.c_char_p, VadContextParams]
        lib.whisper_vad_init_from_file_with_params.restype = p
        lib.whisper_vad_detect_speech.argtypes = [p, ctypes.POINTER(ctypes.c_float), ctypes.c_int]
        lib.whisper_vad_detect_speech.restype = ctypes.c_bool
        lib.whisper_vad_n_probs.argtypes = [p]
        lib.whisper_vad_probs.argtypes = [p]
        lib.whisper_vad_probs.restype = ctypes.POINTER(ctypes.c_float)
        lib.whisper_vad_segments_from_probs.argtypes = [p, VadParams]
        lib.whisper_vad_segments_from_probs.restype = p
        lib.whisper_vad_segments_n_segments.argtypes = [p]
        for name in ("whisper_vad_segments_get_segment_t0", "whisper_vad_segments_get_segment_t1"):
            getattr(lib, name).argtypes = [p, ctypes.c_int]
            getattr(lib, name).restype = ctypes.c_float
        lib.whisper_vad_free_segments.argtypes = [p]
        lib.whisper_vad_free.argtypes = [p]
        self.lib = lib
        lib.whisper_log_set.argtypes = [p, p]
        self._quiet = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p)(lambda *_: None)
        lib.whisper_log_set(ctypes.cast(self._quiet, p), None)

    def default_params(self):
        return self.lib.whisper_vad_default_params()

    def detect(self, model, samples, params=None, threads=1):
        """(probabilities float32 array, [(t0, t1) seconds, ...])."""
        lib = self.lib
        cparams = lib.whisper_vad_default_context_params()
        cparams.n_threads = threads
        ctx = lib.whisper_vad_init_from_file_with_params(model.encode(), cparams)
        if not ctx:
            raise RuntimeError(f"the library could not load {model}")
        try:
            x = np.ascontiguousarray(samples, dtype=np.float32)
            if not lib.whisper_vad_detect_speech(ctx, x.ctypes.data_as(ctypes.POINTER(ctypes.c_float)), len(x)):
                raise RuntimeError("whisper_vad_detect_speech failed")
            n = lib.whisper_vad_n_probs(ctx)
            probs = np.ctypeslib.as_array(lib.whisper_vad_probs(ctx), shape=(n,)).copy()
            segs = lib.whisper_vad_segments_from_probs(ctx, params or self.default_params())
            if not segs:
                raise RuntimeError("whisper_vad_segments_from_probs failed")
            try:
                # The library reports centiseconds in these floats.
                segments = [(lib.whisper_vad_segments_get_segment_t0(segs, i) / 100.0,
                             lib.whisper_vad_segments_get_segment_t1(segs, i) / 100.0)
                            for i in range(lib.whisper_vad_segments_n_segments(segs))]
            finally:
                lib.whisper_vad_free_segments(segs)
        finally:
            lib.whisper_vad_free(ctx)
        return probs, segments
