// Ogg Vorbis and Ogg Opus for miniaudio: custom decoding backends, Vorbis
// over the reference decoder libvorbisfile, Opus over our reader of Ogg Opus
// (ogg_opus_reader.h: libogg for the pages, libopus for the packets).
//
// miniaudio tries custom backends before its own ones, in the order given.
// Each of ours first checks for an Ogg page at the start of the stream, so
// other containers cost one 4-byte read. A backend delivers 32-bit float
// frames in the stream's own channel count; Vorbis at the stream's rate,
// which miniaudio then converts, Opus at 16 kHz, decoded so by libopus. A
// chained Vorbis stream whose later link changes the channel count or rate
// ends where that link begins; so does a chained Opus stream at a link with
// another channel count or without an Opus stream.
//
// The length a backend reports is the one the stream's granule positions
// claim (Vorbis: the last page's; Opus: from each link's first and last
// audio pages); a damaged stream may claim any length, and may deliver fewer
// frames than it claimed.

#pragma once

#include <miniaudio.h>

// Adds the Ogg backends to `config`. The tables are static; the config may be
// copied and used from any thread.
void ogg_decoders_attach(ma_decoder_config* config);
