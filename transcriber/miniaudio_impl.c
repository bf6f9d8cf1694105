/* The one translation unit that compiles miniaudio. Only decoding, channel
 * conversion and resampling are used; Ogg Vorbis and Opus come from the
 * backends in ogg_decoders.cc. */
#define MA_NO_DEVICE_IO
#define MA_NO_ENGINE
#define MA_NO_NODE_GRAPH
#define MA_NO_RESOURCE_MANAGER
#define MA_NO_GENERATION
#define MA_NO_ENCODING
#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>
