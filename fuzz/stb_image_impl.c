/* The tile target decodes with its own copy of the distribution's stb_image
 * (the same header libstb is built from), compiled with the fuzzer's
 * coverage and AddressSanitizer: the shared libstb has neither, so the
 * fuzzer would be blind inside the decoder and out-of-bounds reads there
 * would pass unseen. */
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
