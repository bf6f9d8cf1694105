// How every input is decoded: 32-bit float samples at 16 kHz, one channel or
// two (stereo), Ogg Vorbis and Opus through our decoders, and resampling
// through our linear resampler. Files go through a miniaudio decoder made
// with it; a stream on standard input through a converter made from it
// (stream_decoder.h), so that both see the same samples.

#pragma once

#include <miniaudio.h>

ma_decoder_config audio_decoder_config(bool stereo);
