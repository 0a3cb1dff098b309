#include "platform/desktop/monochrome_icon.h"

#include "platform/sync/mutex.h"
#include "platform/sync/never_destroyed.h"

namespace platform {
namespace {

// Rounds up to whole 16-bit units: width 16 gives 2 bytes, width 17 gives 4.
int row_bytes(int width) { return (width + 15) / 16 * 2; }

bool bit(const std::vector<uint8_t>& mask, int width, int x, int y) {
    return mask[static_cast<size_t>(y * row_bytes(width) + x / 8)] & (0x80 >> (x % 8));
}

// Icons are never destroyed; this keeps them reachable until the end.
struct Icons {
    Mutex mutex;
    std::vector<const MonochromeIcon*> all VOK_GUARDED_BY(mutex);
};

}  // namespace

IconPixel MonochromeIcon::pixel(int x, int y) const {
    const bool a = bit(and_mask, width, x, y);
    const bool x_bit = bit(xor_mask, width, x, y);
    if (a) return x_bit ? IconPixel::inverted_background : IconPixel::background;
    return x_bit ? IconPixel::white : IconPixel::black;
}

const MonochromeIcon* monochrome_icon_create(int width, int height, const uint8_t* and_bits,
                                              const uint8_t* xor_bits) {
    if (width <= 0 || height <= 0) return nullptr;
    const size_t size = static_cast<size_t>(row_bytes(width)) * static_cast<size_t>(height);
    auto* icon = new MonochromeIcon{width, height, {and_bits, and_bits + size},
                                     {xor_bits, xor_bits + size}};
    static NeverDestroyed<Icons> icons;
    MutexLock guard(icons->mutex);
    icons->all.push_back(icon);
    return icon;
}

}  // namespace platform
