/* The one translation unit that compiles miniaudio's decoders, with
 * stb_vorbis declared first so that miniaudio decodes Ogg Vorbis too. Only
 * decoding, channel conversion and resampling are used. */
#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#define MA_NO_DEVICE_IO
#define MA_NO_ENGINE
#define MA_NO_NODE_GRAPH
#define MA_NO_RESOURCE_MANAGER
#define MA_NO_GENERATION
#define MA_NO_ENCODING
#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>

#undef STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>
