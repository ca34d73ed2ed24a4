#include "platform/ImageScale.h"

#include <cairo.h>

namespace platform {

void ScalePixels(const uint32_t* source, int32_t sw, int32_t sh, uint32_t* dest, int32_t dw, int32_t dh) {
    if (!source || !dest || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    // RGB24 rows of whole 32-bit words need no padding, so the pixels are used where they are.
    cairo_surface_t* from = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(source)), CAIRO_FORMAT_RGB24, sw, sh, sw * 4);
    cairo_surface_t* to =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(dest), CAIRO_FORMAT_RGB24, dw, dh, dw * 4);
    cairo_t* cr = cairo_create(to);
    cairo_scale(cr, static_cast<double>(dw) / sw, static_cast<double>(dh) / sh);
    cairo_set_source_surface(cr, from, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // Edge pixels repeat outward, so the borders are not blended with black.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(to);
    cairo_surface_destroy(to);
    cairo_surface_destroy(from);
    // RGB24 leaves the top byte undefined; the callers keep 0x00RRGGBB.
    for (int64_t i = 0, n = static_cast<int64_t>(dw) * dh; i < n; ++i) dest[i] &= 0x00FFFFFF;
}

}  // namespace platform
