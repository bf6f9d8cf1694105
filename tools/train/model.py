"""The recognition library's model, in PyTorch, for training.

Same layers and arithmetic as the library's graph: two convolutions with
tanh-approximated GELU (the second halves the frame rate), fixed sinusoidal
positions, pre-norm encoder blocks, a final norm; a decoder with learned
positions, self-attention (causal), cross-attention and an MLP per block,
a final norm, and logits from the token embedding itself. Queries and
values have biases, keys none; layer norms use eps 1e-5.

Only the token rows this vocabulary needs are trained (see Classes); the
exporter spreads them over the library's 51864 ids. An extra phoneme head
on the encoder output (CTC) teaches the encoder to listen; it is not
exported.
"""

import math

import torch
import torch.nn as nn
import torch.nn.functional as F

import vocabulary

# The library's English-only vocabulary: ordinary ids below 50256, then
# the special tokens it names itself, then 1501 timestamps of 0.02 s.
N_VOCAB = 51864
EOT, SOT = 50256, 50257
PREV = 50360
NO_TIMESTAMPS = 50362
TIMESTAMP_BEGIN = 50363
N_TIMESTAMPS = 1501
N_TEXT_CTX = 448
N_MELS = 80
N_AUDIO_CTX = 1500
# Ordinary ids of the vocabulary's words: after the 256 single bytes.
FIRST_WORD_ID = 256


class Classes:
    """The model's output rows: each vocabulary token, end-of-text, the
    timestamps, one row shared by every other id the library can emit
    (the "others"), and three input-only rows (start, no-timestamps and
    start-of-previous, which opens the prompt of earlier windows' tokens)
    whose logits the library always suppresses. Training adds log(number of
    others) to the shared row's logit: then its probability is exactly
    that of the others together in the library, whose rows are all the
    same vector."""

    def __init__(self):
        self.n_tokens = len(vocabulary.TOKENS)
        self.eot = self.n_tokens
        self.timestamp0 = self.eot + 1
        self.other = self.timestamp0 + N_TIMESTAMPS
        self.sot = self.other + 1
        self.no_timestamps = self.sot + 1
        self.prev = self.no_timestamps + 1
        self.count = self.prev + 1
        # Library ids for each class row (the shared row has many).
        self.file_ids = [self.token_file_id(i) for i in range(self.n_tokens)]
        self.file_ids += [EOT] + [TIMESTAMP_BEGIN + k for k in range(N_TIMESTAMPS)]
        self.file_ids += [None, SOT, NO_TIMESTAMPS, PREV]
        # Ids the library never suppresses by default and this vocabulary
        # does not use: the ordinary ids of no vocabulary token.
        self.n_others = EOT - self.n_tokens

    @staticmethod
    def token_file_id(i):
        """" " is the single byte 0x20; words follow the bytes."""
        return 0x20 if vocabulary.TOKENS[i] == " " else FIRST_WORD_ID + i - 1

    def ids(self, items):
        """Class ids of a window target (windows.py): word class ids as
        they are, ("t", ticks) as that timestamp, "eot" as end-of-text."""
        out = []
        for item in items:
            if item == "eot":
                out.append(self.eot)
            elif isinstance(item, tuple):
                out.append(self.timestamp0 + min(N_TIMESTAMPS - 1, item[1]))
            else:
                out.append(item)
        return out


def sinusoids(length, width):
    half = width // 2
    step = math.log(10000.0) / (half - 1)
    scaled = torch.arange(length, dtype=torch.float64)[:, None] * torch.exp(-step * torch.arange(half, dtype=torch.float64))[None, :]
    return torch.cat([torch.sin(scaled), torch.cos(scaled)], dim=1).float()


class Attention(nn.Module):
    def __init__(self, n_state, n_head):
        super().__init__()
        self.n_head = n_head
        self.query = nn.Linear(n_state, n_state)
        self.key = nn.Linear(n_state, n_state, bias=False)
        self.value = nn.Linear(n_state, n_state)
        self.out = nn.Linear(n_state, n_state)

    def forward(self, x, source=None, causal=False):
        source = x if source is None else source
        b, t, c = x.shape
        h = self.n_head
        q = self.query(x).view(b, t, h, c // h).transpose(1, 2)
        bs, ts = source.shape[:2]
        k = self.key(source).view(bs, ts, h, c // h).transpose(1, 2)
        v = self.value(source).view(bs, ts, h, c // h).transpose(1, 2)
        if bs != b:  # one audio for several rows of text: keys and values computed once
            k, v = k.repeat(b // bs, 1, 1, 1), v.repeat(b // bs, 1, 1, 1)
        scores = (q @ k.transpose(-1, -2)) * (c // h) ** -0.5
        if causal:
            mask = torch.ones(t, t, dtype=torch.bool, device=x.device).triu(1)
            scores = scores.masked_fill(mask, float("-inf"))
        # Softmax in the matrices' own precision: in bfloat16 it is an
        # order of magnitude faster here than in float32.
        weights = torch.softmax(scores, dim=-1)
        return self.out((weights @ v).transpose(1, 2).reshape(b, t, c))


class Block(nn.Module):
    def __init__(self, n_state, n_head, cross):
        super().__init__()
        self.attn_ln = nn.LayerNorm(n_state, eps=1e-5)
        self.attn = Attention(n_state, n_head)
        self.cross_attn_ln = nn.LayerNorm(n_state, eps=1e-5) if cross else None
        self.cross_attn = Attention(n_state, n_head) if cross else None
        self.mlp_ln = nn.LayerNorm(n_state, eps=1e-5)
        self.mlp = nn.Sequential(nn.Linear(n_state, 4 * n_state), nn.GELU(approximate="tanh"),
                                 nn.Linear(4 * n_state, n_state))

    def forward(self, x, audio=None, causal=False):
        x = x + self.attn(self.attn_ln(x), causal=causal)
        if self.cross_attn is not None:
            x = x + self.cross_attn(self.cross_attn_ln(x), audio)
        return x + self.mlp(self.mlp_ln(x))


class Encoder(nn.Module):
    def __init__(self, n_state, n_head, n_layer, n_phonemes):
        super().__init__()
        self.conv1 = nn.Conv1d(N_MELS, n_state, 3, padding=1)
        self.conv2 = nn.Conv1d(n_state, n_state, 3, stride=2, padding=1)
        # He initialisation: the audio features reach the blocks at full
        # strength from the first step.
        for conv in (self.conv1, self.conv2):
            nn.init.kaiming_normal_(conv.weight, nonlinearity="relu")
            nn.init.zeros_(conv.bias)
        self.register_buffer("positional_embedding", sinusoids(N_AUDIO_CTX, n_state), persistent=False)
        self.blocks = nn.ModuleList(Block(n_state, n_head, cross=False) for _ in range(n_layer))
        self.ln_post = nn.LayerNorm(n_state, eps=1e-5)
        self.phoneme_head = nn.Linear(n_state, n_phonemes + 1)  # + CTC blank

    def forward(self, mel):
        """mel: batch x 80 x 2*ctx -> batch x ctx x state."""
        x = F.gelu(self.conv1(mel), approximate="tanh")
        x = F.gelu(self.conv2(x), approximate="tanh").transpose(1, 2)
        x = x + self.positional_embedding[: x.shape[1]]
        for block in self.blocks:
            x = block(x)
        return self.ln_post(x)


class Decoder(nn.Module):
    def __init__(self, n_state, n_head, n_layer, classes):
        super().__init__()
        self.classes = classes
        self.token_embedding = nn.Embedding(classes.count, n_state)
        nn.init.normal_(self.token_embedding.weight, std=n_state ** -0.5)
        self.positional_embedding = nn.Parameter(torch.randn(N_TEXT_CTX, n_state) * 0.01)
        self.blocks = nn.ModuleList(Block(n_state, n_head, cross=True) for _ in range(n_layer))
        self.ln = nn.LayerNorm(n_state, eps=1e-5)
        bias = torch.zeros(classes.count)
        bias[classes.other] = math.log(classes.n_others)
        bias[classes.sot] = float("-inf")
        bias[classes.no_timestamps] = float("-inf")
        bias[classes.prev] = float("-inf")
        self.register_buffer("logit_bias", bias, persistent=False)

    def forward(self, tokens, audio):
        x = self.token_embedding(tokens) + self.positional_embedding[: tokens.shape[1]]
        for block in self.blocks:
            x = block(x, audio, causal=True)
        x = self.ln(x)
        return (x @ self.token_embedding.weight.to(x.dtype).T).float() + self.logit_bias


class Model(nn.Module):
    def __init__(self, n_state=128, n_head=2, n_audio_layer=3, n_text_layer=3, n_phonemes=48):
        super().__init__()
        if n_text_layer == 2:
            raise ValueError("the library takes a model with 2 text layers for a distilled one")
        self.dims = dict(n_state=n_state, n_head=n_head, n_audio_layer=n_audio_layer,
                         n_text_layer=n_text_layer, n_phonemes=n_phonemes)
        self.classes = Classes()
        self.encoder = Encoder(n_state, n_head, n_audio_layer, n_phonemes)
        self.decoder = Decoder(n_state, n_head, n_text_layer, self.classes)
