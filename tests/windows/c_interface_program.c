/*
 * A Windows program built by another toolchain than the library's: clang-cl
 * for the MSVC ABI, linked by lld-link against CorvalCodecs.lib, with no C
 * runtime at all (clang's freestanding headers, its own entry point, three
 * kernel32 functions). It encodes an image through the C interface with each
 * codec, decodes it both ways, and reports whether the pixels are equal.
 */
#include <stddef.h>
#include <stdint.h>

#include "corval.h"

__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int status);

#define STD_OUTPUT_HANDLE ((unsigned long)-11)

/* The compiler may call these for copies and clears, and no C runtime has them. */
void* memset(void* target, int value, size_t count) {
    unsigned char* bytes = (unsigned char*)target;
    while (count-- > 0)
        *bytes++ = (unsigned char)value;
    return target;
}

void* memcpy(void* target, const void* source, size_t count) {
    unsigned char* to = (unsigned char*)target;
    const unsigned char* from = (const unsigned char*)source;
    while (count-- > 0)
        *to++ = *from++;
    return target;
}

static size_t textLength(const char* text) {
    size_t length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

static void say(const char* text) {
    unsigned long written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (unsigned long)textLength(text), &written, NULL);
}

static void sayNumber(int64_t number) {
    char digits[24];
    size_t at = sizeof digits - 1;
    int negative = number < 0;
    uint64_t rest = negative ? (uint64_t)(-(number + 1)) + 1 : (uint64_t)number;
    digits[at] = '\0';
    do {
        digits[--at] = (char)('0' + rest % 10);
        rest /= 10;
    } while (rest > 0);
    if (negative)
        digits[--at] = '-';
    say(digits + at);
}

enum { kWidth = 67, kHeight = 45, kChannels = 3, kPadding = 5 };
enum { kRowBytes = kWidth * kChannels, kPaddedStride = kRowBytes + kPadding };

static unsigned char source_pixels[kHeight * kRowBytes];
static unsigned char padded_pixels[kHeight * kPaddedStride];

/* Gradients and a few hard edges, so that QOI's runs, diffs and literals all occur. */
static void paintSource(void) {
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            unsigned char* pixel = source_pixels + y * kRowBytes + x * kChannels;
            pixel[0] = (unsigned char)(x * 3);
            pixel[1] = (unsigned char)(y * 5 + (x > 40 ? 90 : 0));
            pixel[2] = (unsigned char)((x * y) ^ 0x5a);
        }
}

static int sameRows(const corval_image* image) {
    if (image->width != kWidth || image->height != kHeight || image->channels != kChannels)
        return 0;
    for (int y = 0; y < kHeight; ++y) {
        const unsigned char* row = (const unsigned char*)image->data + (size_t)y * image->stride;
        for (int i = 0; i < kRowBytes; ++i)
            if (row[i] != source_pixels[y * kRowBytes + i])
                return 0;
    }
    return 1;
}

static int failed(const char* what, corval_result code) {
    say(what);
    say(" failed: ");
    sayNumber(code);
    say(" (");
    say(corval_result_text(code));
    say(")\n");
    return 1;
}

/* Encode, decode into a new image and into the caller's padded buffer. */
static int roundTrip(int32_t codec, const char* name) {
    const corval_params params = {codec, 2};
    const corval_image source = {source_pixels, kWidth, kHeight, kRowBytes, kChannels};
    void* container = NULL;
    uint64_t size = 0;
    corval_result code = corval_encode(params, &source, &container, &size);
    if (code != CORVAL_OK)
        return failed("encode", code);

    corval_image decoded = {NULL, 0, 0, 0, 0};
    code = corval_decode(params, container, size, &decoded);
    if (code != CORVAL_OK)
        return failed("decode", code);
    const int equal_new = sameRows(&decoded);
    corval_free(decoded.data);

    const corval_image padded = {padded_pixels, kWidth, kHeight, kPaddedStride, kChannels};
    code = corval_decode_into(params, container, size, &padded);
    corval_free(container);
    if (code != CORVAL_OK)
        return failed("decode_into", code);
    const int equal_into = sameRows(&padded);

    say(name);
    say(": container of ");
    sayNumber((int64_t)size);
    say(" bytes; ");
    say(equal_new && equal_into ? "equal pixels\n" : "pixels differ\n");
    return !(equal_new && equal_into);
}

/* write and read through a file, the path as narrow text. */
static int fileRoundTrip(void) {
    const corval_params params = {CORVAL_CODEC_QOI, 2};
    const corval_image source = {source_pixels, kWidth, kHeight, kRowBytes, kChannels};
    corval_result code = corval_write(params, "c_interface_program.qrvl", &source);
    if (code != CORVAL_OK)
        return failed("write", code);
    corval_image read = {NULL, 0, 0, 0, 0};
    code = corval_read(params, "c_interface_program.qrvl", &read);
    if (code != CORVAL_OK)
        return failed("read", code);
    const int equal = sameRows(&read);
    corval_free(read.data);
    say(equal ? "file: equal pixels\n" : "file: pixels differ\n");
    return !equal;
}

/* The entry point lld-link is given: no C runtime runs before it. */
void corvalProgramEntry(void) {
    say("CorvalCodecs ");
    say(corval_version());
    say(" through its C interface, from clang-cl and lld-link\n");
    paintSource();
    int failures = roundTrip(CORVAL_CODEC_QOI, "qoi") + roundTrip(CORVAL_CODEC_PNG, "png") +
                   roundTrip(CORVAL_CODEC_BMP, "bmp") + fileRoundTrip();
    const corval_result refused = corval_encode((corval_params){CORVAL_CODEC_QOI, 1}, NULL, NULL, NULL);
    if (refused != CORVAL_ENCODE_ERROR)
        failures += failed("encode of nothing was not refused", refused);
    ExitProcess(failures == 0 ? 0u : 1u);
}
