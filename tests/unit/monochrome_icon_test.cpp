#include <gtest/gtest.h>

#include "platform/desktop/monochrome_icon.h"

using platform::icon_pixel;

TEST(MonochromeIcon, EachPixelCombinesItsTwoMaskBits) {
    // 17 pixels wide: rows padded to 4 bytes; the 17th pixel is in the third byte.
    const uint8_t and_mask[] = {0xF0, 0x00, 0x80, 0x00};
    const uint8_t xor_mask[] = {0xCC, 0x00, 0x00, 0x00};
    const platform::MonochromeIcon* icon = platform::monochrome_icon_create(17, 1, and_mask, xor_mask);
    const icon_pixel expected[] = {icon_pixel::inverted_background, icon_pixel::inverted_background,
                                   icon_pixel::background, icon_pixel::background,
                                   icon_pixel::white, icon_pixel::white,
                                   icon_pixel::black, icon_pixel::black};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(icon->pixel(x, 0), expected[x]) << x;
    EXPECT_EQ(icon->pixel(8, 0), icon_pixel::black);
    EXPECT_EQ(icon->pixel(16, 0), icon_pixel::background);
}
