// Text burnt into rendered frames: a 5 x 7 pixel capital-letter font drawn at a whole-number scale
// into an 8-bit RGB picture. Simulator thread; draws into the caller's buffer, allocates nothing.
#pragma once

#include <cstdint>

// Width in pixels of text drawn at scale (6 columns a character with its gap).
int32_t burnt_text_width(const char *text, int32_t scale);

// Draws text with its top left corner at (x, y) in colour rgb; lower case prints as capitals and
// characters without a glyph as a blank. Pixels outside the picture are skipped.
void burnt_text_draw(uint8_t *picture, int32_t width, int32_t height, int32_t x, int32_t y, const char *text,
                     int32_t scale, const uint8_t rgb[3]);
