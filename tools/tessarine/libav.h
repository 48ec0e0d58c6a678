#pragma once

// libavformat, libavcodec and libavutil, loaded when a container recording starts. They and
// what they pull in are well over a hundred shared libraries: linked into the tool, they would be
// mapped and relocated at every start (most of its start-up time and of its resident memory) even
// for a recording of elementary streams, which never uses them.

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace tessarine::tool {

// The functions the container writer calls, each with the library it comes from.
#define TESSARINE_LIBAV_FUNCTIONS(X)            \
    X(avutil, av_channel_layout_default)        \
    X(avutil, av_dict_free)                     \
    X(avutil, av_dict_set)                      \
    X(avutil, av_dict_set_int)                  \
    X(avutil, av_free)                          \
    X(avutil, av_freep)                         \
    X(avutil, av_malloc)                        \
    X(avutil, av_mallocz)                       \
    X(avutil, av_strerror)                      \
    X(avcodec, av_new_packet)                   \
    X(avcodec, av_packet_alloc)                 \
    X(avcodec, av_packet_free)                  \
    X(avcodec, av_packet_rescale_ts)            \
    X(avcodec, av_packet_unref)                 \
    X(avformat, av_interleaved_write_frame)     \
    X(avformat, av_write_frame)                 \
    X(avformat, av_write_trailer)               \
    X(avformat, avformat_alloc_output_context2) \
    X(avformat, avformat_free_context)          \
    X(avformat, avformat_new_stream)            \
    X(avformat, avformat_write_header)          \
    X(avformat, avio_alloc_context)             \
    X(avformat, avio_context_free)              \
    X(avformat, avio_flush)

struct LibAv {
#define TESSARINE_LIBAV_POINTER(library, name) decltype(&::name) name = nullptr;
    TESSARINE_LIBAV_FUNCTIONS(TESSARINE_LIBAV_POINTER)
#undef TESSARINE_LIBAV_POINTER
};

// The libraries of the major versions the tool was built with, loaded on the first call and kept
// for the life of the process. Null, with the reason in `error` (the same on every later call),
// when a library or one of its functions is missing. Thread-safe.
const LibAv* LoadLibAv(std::string& error);

}  // namespace tessarine::tool
