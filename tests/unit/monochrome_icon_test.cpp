/*
 * Builds a one-row icon from an AND mask and an XOR mask and checks the pixel kind that each pair
 * of bits gives.
 */
#include <gtest/gtest.h>

#include "platform/desktop/monochrome_icon.h"

using platform::IconPixel;

TEST(MonochromeIcon, EachPixelCombinesItsTwoMaskBits) {
    // 17 pixels wide: rows padded to 4 bytes; the 17th pixel is in the third byte.
    const uint8_t and_mask[] = {0xF0, 0x00, 0x80, 0x00};
    // The leftmost pixel is the highest bit. Pixel 0 has bits 1 and 1 (inverted), pixel 2 has 1
    // and 0 (background), pixel 4 has 0 and 1 (white), pixel 6 has 0 and 0 (black).
    const uint8_t xor_mask[] = {0xCC, 0x00, 0x00, 0x00};
    const platform::MonochromeIcon* icon = platform::monochrome_icon_create(17, 1, and_mask, xor_mask);
    const IconPixel expected[] = {IconPixel::inverted_background, IconPixel::inverted_background,
                                   IconPixel::background, IconPixel::background,
                                   IconPixel::white, IconPixel::white,
                                   IconPixel::black, IconPixel::black};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(icon->pixel(x, 0), expected[x]) << x;
    EXPECT_EQ(icon->pixel(8, 0), IconPixel::black);
    EXPECT_EQ(icon->pixel(16, 0), IconPixel::background);
}
