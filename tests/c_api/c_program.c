/* A C program (C90 with <stdint.h>) that uses the library through corval.h
 * alone: encodes, decodes and checks images of every codec, in buffers with
 * padded rows, and exits with 0 only when every pixel came back. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "corval.h"

/* Unpadded rows are 37 or 111 bytes long, by channel count. */
#define WIDTH 37
#define HEIGHT 23

/* Failed checks are counted and the run goes on, so one run reports each of them; main turns the
   count into the exit status. */
static int failures = 0;

/* The codec prints as a letter, since the codec constants are character codes. */
static void check(int condition, const char* what, int codec, int channels) {
    if (!condition) {
        fprintf(stderr, "FAILED: %s (codec %c, %d channels)\n", what, codec, channels);
        ++failures;
    }
}

/* A gradient with a pattern of its own in every channel, in rows padded by
 * pad bytes that hold a marker. */
static void fillImage(unsigned char* pixels, size_t stride, int channels) {
    int x, y, c;
    memset(pixels, 0xEE, stride * HEIGHT);
    /* Sums wrap at 256 in the cast: x = 36, y = 22, c = 2 gives 180 + 242 + 140 + 1 = 563, stored
       as 51. */
    for (y = 0; y < HEIGHT; ++y)
        for (x = 0; x < WIDTH; ++x)
            for (c = 0; c < channels; ++c)
                pixels[(size_t)y * stride + (size_t)(x * channels + c)] =
                    (unsigned char)(x * 5 + y * 11 + c * 70 + (x * y) % 7);
}

/* Compares pixels row by row through each image's own stride, so a padded and a packed image can
   be equal; padding bytes are left out. */
static int samePixels(const corval_image* a, const corval_image* b) {
    int y;
    const size_t row_bytes = (size_t)a->width * (size_t)a->channels;
    /* Geometry comes first: with unequal sizes memcmp could read past the smaller buffer. */
    if (a->width != b->width || a->height != b->height || a->channels != b->channels)
        return 0;
    for (y = 0; y < a->height; ++y)
        if (memcmp((const unsigned char*)a->data + (size_t)y * a->stride,
                   (const unsigned char*)b->data + (size_t)y * b->stride, row_bytes) != 0)
            return 0;
    return 1;
}

/* Encodes one image, then reads the container back four ways: whole and as a band, each into the
   caller's buffer and into one the library hands out. */
static void roundTrip(int codec, int channels) {
    corval_params params;
    corval_image source, info, target, decoded, band, source_band;
    void* container = NULL;
    uint64_t size = 0;
    unsigned char* target_pixels;
    /* The strides differ, 114 and 120 with three channels, so the comparison holds only if each
       buffer is walked by its own stride. */
    const size_t source_stride = (size_t)(WIDTH * channels + 3);
    const size_t target_stride = (size_t)(WIDTH * channels + 9);
    unsigned char* source_pixels = (unsigned char*)malloc(source_stride * HEIGHT);

    params.codec = codec;
    params.threads = 2;
    fillImage(source_pixels, source_stride, channels);
    source.data = source_pixels;
    source.width = WIDTH;
    source.height = HEIGHT;
    source.stride = source_stride;
    source.channels = channels;

    check(corval_encode(params, &source, &container, &size) == CORVAL_OK, "encode", codec, channels);
    check(container != NULL && size > 0, "a container is handed out", codec, channels);

    check(corval_container_info(container, size, &info) == CORVAL_OK, "container_info", codec, channels);
    check(info.width == WIDTH && info.height == HEIGHT && info.channels == channels && info.data == NULL,
          "container_info tells the geometry", codec, channels);

    target_pixels = (unsigned char*)malloc(target_stride * HEIGHT);
    memset(target_pixels, 0, target_stride * HEIGHT);
    /* Geometry is taken from the container; data is null there and the stride is replaced, because
       these rows are padded. */
    target = info;
    target.data = target_pixels;
    target.stride = target_stride;
    check(corval_decode_into(params, container, size, &target) == CORVAL_OK, "decode_into", codec, channels);
    check(samePixels(&source, &target), "decode_into restores every pixel", codec, channels);
    /* The last byte of the first row's padding was zeroed above and must still be zero. */
    check(target_pixels[target_stride - 1] == 0, "decode_into leaves the row padding alone", codec, channels);

    check(corval_decode(params, container, size, &decoded) == CORVAL_OK, "decode", codec, channels);
    check(decoded.stride == (size_t)(WIDTH * channels), "decode hands out packed rows", codec, channels);
    check(samePixels(&source, &decoded), "decode restores every pixel", codec, channels);

    /* rows 5 to 16 cut both shards of a two-thread container */
    check(corval_decode_rows(params, container, size, 5, 17, &band) == CORVAL_OK, "decode_rows", codec, channels);
    /* The band is a view of the source: it starts at row 5 and has 17 - 5 = 12 rows, as the end
       row is not included. */
    source_band = source;
    source_band.data = source_pixels + 5 * source_stride;
    source_band.height = 12;
    check(samePixels(&source_band, &band), "decode_rows gives the rows of the band", codec, channels);
    /* Pixels of the earlier whole decode are cleared, so a call that wrote nothing cannot pass. */
    memset(target_pixels, 0, target_stride * HEIGHT);
    target.height = 12;
    check(corval_decode_rows_into(params, container, size, 5, 17, &target) == CORVAL_OK, "decode_rows_into", codec,
          channels);
    check(samePixels(&source_band, &target), "decode_rows_into gives the rows of the band", codec, channels);

    /* What the library handed out goes back through corval_free; the two malloc buffers go to
       free. */
    corval_free(band.data);
    corval_free(decoded.data);
    corval_free(container);
    free(target_pixels);
    free(source_pixels);
}

static void refusals(void) {
    corval_params params;
    void* container = NULL;
    uint64_t size = 0;
    corval_image image;
    params.codec = CORVAL_CODEC_QOI;
    params.threads = 1;
    /* The container pointer starts as null and must stay so after a refusal. */
    check(corval_encode(params, NULL, &container, &size) == CORVAL_ENCODE_ERROR && container == NULL,
          "encode refuses a null descriptor", 'q', 0);
    check(corval_decode(params, "nonsense", 8, &image) == CORVAL_DECODE_ERROR,
          "decode refuses bytes that are no container", 'q', 0);
    check(corval_load("no-such-file.qrvl", &container, &size) == CORVAL_FILE_OPEN_ERROR && container == NULL,
          "load of a missing file", 'q', 0);
    check(strcmp(corval_result_text(CORVAL_OK), "Success.") == 0, "result text", 'q', 0);
    check(corval_version() != NULL && strchr(corval_version(), '.') != NULL, "version", 'q', 0);
}

int main(void) {
    static const int codecs[] = {CORVAL_CODEC_QOI, CORVAL_CODEC_PNG, CORVAL_CODEC_BMP};
    int i;
    /* Three codecs with one and three channels make six round trips. */
    for (i = 0; i < 3; ++i) {
        roundTrip(codecs[i], 1);
        roundTrip(codecs[i], 3);
    }
    refusals();
    if (failures == 0)
        printf("C interface: all checks passed (library %s)\n", corval_version());
    return failures == 0 ? 0 : 1;
}
