// Ogg Vorbis and Ogg Opus for miniaudio: custom decoding backends over the
// reference decoders, libvorbisfile and libopusfile.
//
// miniaudio tries custom backends before its own ones, in the order given.
// Each of ours first checks for an Ogg page at the start of the stream, so
// other containers cost one 4-byte read. A backend delivers 32-bit float
// frames in the stream's own channel count and rate (Opus: always 48 kHz);
// miniaudio converts them. A chained stream whose later link changes the
// channel count or rate ends where that link begins.
//
// The length a backend reports is the one the stream's last page claims
// (granule position); a damaged stream may claim any length, and may deliver
// fewer frames than it claimed.

#pragma once

#include <miniaudio.h>

// Adds the Ogg backends to `config`. The tables are static; the config may be
// copied and used from any thread.
void ogg_decoders_attach(ma_decoder_config* config);
