/* SIMD text helpers of the terminal library: bulk UTF-8 decoding of terminal
 * output and base64 decoding of protocol payloads. */
#ifndef VESSA_SIMD_H
#define VESSA_SIMD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes UTF-8 text into code points up to the first ESC (0x1B), which is not
 * consumed. Every byte below 0x80 other than ESC becomes its own code point, C0
 * controls included; each maximal subpart of an ill-formed sequence becomes one
 * U+FFFD. When no ESC is found, an incomplete but valid sequence at the very end
 * is left unconsumed so that the caller can finish it with the next input.
 * `output` must have room for `input_length` code points; entries beyond the
 * final count may be overwritten. Writes the number of code points to
 * `output_count` and returns the number of input bytes consumed. */
size_t vessa_simd_decode_utf8_until_control_seq(const uint8_t* input, size_t input_length,
                                                uint32_t* output, size_t* output_count);

/* Upper bound of the decoded length of `length` characters of base64 text. */
size_t vessa_simd_base64_max_length(const char* text, size_t length);

/* Decodes standard-alphabet base64. ASCII white space is ignored anywhere; a
 * final group of two or three characters may come without padding. Returns the
 * number of bytes written to `output` (which holds at least
 * vessa_simd_base64_max_length bytes), or -1 when the text is not valid base64;
 * the output is then undefined. */
ptrdiff_t vessa_simd_base64_decode(const char* text, size_t length, char* output);

#ifdef __cplusplus
}
#endif

#endif
