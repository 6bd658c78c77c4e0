/*
 * corval.h - the C interface of CorvalCodecs.
 *
 * Plain C (C89 with <stdint.h>, C99, C++), callable from any compiler and
 * from any language that calls C (C#, Delphi, Python ctypes): no C++ type
 * and no OpenCV type crosses it, and the names are exported undecorated.
 * Every function is a thin layer over the C++ classes CorvalCodecs and
 * CorvalPreprocessor, so containers, log lines ("DebugMessage/CorvalCodecs.log")
 * and result codes are those of the C++ calls. The codec functions of a thread
 * run on one CorvalCodecs object it keeps (a new one when the parameters
 * change), so their log lines reach the file as those of a C++ caller that
 * keeps its object do: within about 100 ms, and at exit.
 *
 * Images are 8-bit, one channel (gray) or three channels in blue-green-red
 * order, described by a corval_image: first pixel, width, height, row stride
 * in bytes and channel count. Rows may be padded (stride > width * channels).
 *
 * Result codes (corval_result) are the C++ ErrorCode numbers: 0 success,
 * negative failure. corval_result_text() gives a sentence for each.
 *
 * Ownership: the library allocates the bytes of every container and image it
 * hands out (corval_encode, corval_load, corval_decode, corval_decode_rows,
 * corval_read); release each with corval_free() once, from any thread. The
 * caller keeps ownership of everything it passes in. On failure no output is
 * touched: nothing is handed out, and a caller's buffer given to
 * corval_decode_into() or corval_decode_rows_into() keeps its bytes.
 *
 * Paths, containers and byte buffers are handed to the C++ call as they are
 * (a null path or a null buffer included: the C++ call refuses them). What
 * the C++ call cannot take is refused before it runs, with one log line
 * under the C++ operation's name and the function's code below: a null
 * output pointer, and an image descriptor that is null or has negative
 * sizes, a null data pointer with pixels, a channel count outside 1..4 or a
 * stride below width * channels. A descriptor of width or height 0 is an
 * empty image and is handed on as one (the C++ call then refuses it as
 * such); so are channel counts 2 and 4, which the C++ calls judge themselves.
 *
 * No exception leaves a C function. One raised by the C++ call (memory
 * allocation, OpenCV, the file system) is logged ("Exception: " and its
 * text, under the operation's name) and becomes the function's code below.
 *
 *   function                           code of a refusal or an exception
 *   corval_encode, corval_write        -5 EncodeError
 *   corval_decode, corval_decode_into  -6 DecodeError
 *   corval_decode_rows(_into)          -6 DecodeError
 *   corval_container_info              -6 DecodeError
 *   corval_load, corval_read           -2 FileReadError
 *   corval_save                        -3 FileWriteError
 *   corval_clamp                       -5 EncodeError
 */
#ifndef CORVAL_H
#define CORVAL_H

#include <stddef.h>
#include <stdint.h>

/* CORVAL_C_API marks the exported functions. CorvalCodecs_EXPORTS is set while
 * the library itself is built; CORVAL_STATIC links it without decoration. */
#if defined(CORVAL_STATIC)
#  define CORVAL_C_API
#elif defined(_WIN32) || defined(__CYGWIN__)
#  if defined(CorvalCodecs_EXPORTS)
#    define CORVAL_C_API __declspec(dllexport)
#  else
#    define CORVAL_C_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) && __GNUC__ >= 4
#  define CORVAL_C_API __attribute__((visibility("default")))
#else
#  define CORVAL_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t corval_result;

enum {
    CORVAL_OK = 0,
    CORVAL_FILE_OPEN_ERROR = -1,
    CORVAL_FILE_READ_ERROR = -2,
    CORVAL_FILE_WRITE_ERROR = -3,
    CORVAL_ENCODE_ERROR = -5,
    CORVAL_DECODE_ERROR = -6,
    CORVAL_EXTENSION_MISMATCH = -9
};

/* Codec letters, the values of corval_params.codec. */
enum {
    CORVAL_CODEC_QOI = 'q',
    CORVAL_CODEC_PNG = 'p',
    CORVAL_CODEC_BMP = 'b'
};

/* As CorvalCodecs::Params. codec: a codec letter; any other value is taken
 * and makes encode fail. threads: the team size of the shard loops; -1:
 * every usable CPU (see README), values below 1 become 1. Decode takes its
 * codec from the container, whatever codec says. */
typedef struct corval_params {
    int32_t codec;
    int32_t threads;
} corval_params;

/* An 8-bit image in memory: row r starts at (char*)data + r * stride. */
typedef struct corval_image {
    void* data;
    int32_t width;
    int32_t height;
    size_t stride;    /* bytes from one row to the next */
    int32_t channels; /* 1 (gray) or 3 (blue, green, red) */
} corval_image;

/* As CorvalPreprocessor::MinMaxPixel: inclusive bounds on the 0..255 scale;
 * below 0 acts as 0, above 255 as 255. Gray bounds apply to one-channel
 * images, the others to three-channel ones. */
typedef struct corval_bounds {
    int32_t min_red;
    int32_t max_red;
    int32_t min_green;
    int32_t max_green;
    int32_t min_blue;
    int32_t max_blue;
    int32_t min_gray;
    int32_t max_gray;
} corval_bounds;

/* image -> a new container. On success *container holds *size bytes that the
 * library allocated (release with corval_free). */
CORVAL_C_API corval_result corval_encode(corval_params params, const corval_image* image,
                                         void** container, uint64_t* size);

/* container -> a new image the library allocates: on success *image
 * describes it (stride width * channels) and image->data is released with
 * corval_free. The container names its own codec. */
CORVAL_C_API corval_result corval_decode(corval_params params, const void* container,
                                         uint64_t size, corval_image* image);

/* container -> the caller's buffer that *image describes. Its width, height
 * and channels must be the container's (corval_container_info tells them),
 * its stride at least width * channels; otherwise DecodeError and the buffer
 * is untouched, as after any failure. The decoded rows are copied in. */
CORVAL_C_API corval_result corval_decode_into(corval_params params, const void* container,
                                              uint64_t size, const corval_image* image);

/* Rows first .. end - 1 of a container -> a new image of end - first rows,
 * handed out as corval_decode hands one out. Only the shards that hold those
 * rows are decoded, and only they are checked: a damaged shard elsewhere goes
 * unnoticed. A range that is empty, reversed or outside the container's rows
 * is DecodeError. */
CORVAL_C_API corval_result corval_decode_rows(corval_params params, const void* container,
                                              uint64_t size, int32_t first, int32_t end,
                                              corval_image* image);

/* The same rows into the caller's buffer that *image describes: end - first
 * rows of the container's width and channels, as for corval_decode_into. */
CORVAL_C_API corval_result corval_decode_rows_into(corval_params params, const void* container,
                                                   uint64_t size, int32_t first, int32_t end,
                                                   const corval_image* image);

/* The geometry of a container, checked the way decode checks it: on success
 * *image holds its width, height and channels, stride width * channels and
 * data NULL. DecodeError for bytes that decode would refuse as a container
 * (a damaged shard is found only by decoding). Logs only a refusal or an
 * exception, under "container_info". */
CORVAL_C_API corval_result corval_container_info(const void* container, uint64_t size,
                                                 corval_image* image);

/* Whole-file transfers of a container. Paths are narrow text, as for the C++
 * calls: the bytes of the name on Linux, the ANSI code page on Windows (UTF-8
 * for a program whose manifest declares that code page). load: on success *bytes holds the file's *size bytes (release with
 * corval_free). */
CORVAL_C_API corval_result corval_load(const char* path, void** bytes, uint64_t* size);
CORVAL_C_API corval_result corval_save(const char* path, const void* bytes, uint64_t size);

/* load + decode into a new image, as corval_decode hands it out; encode +
 * save, once the path's suffix ("qrvl", "prvl", "brvl") names params.codec. */
CORVAL_C_API corval_result corval_read(corval_params params, const char* path,
                                       corval_image* image);
CORVAL_C_API corval_result corval_write(corval_params params, const char* path,
                                        const corval_image* image);

/* Clamps every channel value of *image in place to bounds. As the C++ call,
 * it refuses an empty image or a channel count other than 1 and 3 in the log
 * only, leaving the pixels as they were, and returns 0 then too. */
CORVAL_C_API corval_result corval_clamp(corval_bounds bounds, const corval_image* image);

/* Releases what the library handed out: a container, file contents or
 * image pixels. NULL and pointers the library does not hold at the moment
 * (never handed out, or released already) are ignored; an address released
 * may be handed out again by a later call. */
CORVAL_C_API void corval_free(void* data);

/* A one-line English sentence for a result code; never NULL, static. */
CORVAL_C_API const char* corval_result_text(corval_result code);

/* The library's version, "major.minor.patch"; static. */
CORVAL_C_API const char* corval_version(void);

#ifdef __cplusplus
}
#endif

#endif /* CORVAL_H */
