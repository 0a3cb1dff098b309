#pragma once
// An icon made of two one-bit masks, as the desktop's oldest icons were: each
// mask row holds 1 bit per pixel, most significant bit leftmost, padded to 16 bits.
#include <cstdint>
#include <vector>

namespace platform {

enum class IconPixel {
    black,                // 0 in both masks
    white,                // AND 0, XOR 1
    background,           // AND 1, XOR 0
    inverted_background,  // 1 in both masks
};

struct MonochromeIcon {
    int width;
    int height;
    std::vector<uint8_t> and_mask;
    std::vector<uint8_t> xor_mask;

    IconPixel pixel(int x, int y) const;
};

// Copies the masks; the icon stays valid until the process ends.
const MonochromeIcon* monochrome_icon_create(int width, int height, const uint8_t* and_bits,
                                              const uint8_t* xor_bits);

}  // namespace platform
