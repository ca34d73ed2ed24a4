// Owning handles over the Cairo, Pango and GLib objects of the drawing layer, and the one Pango
// context that its fonts and text share. Only the layer's own sources (and tests that look behind
// it) include this header; the rest of the program sees GdiBitmap, GdiDc and GdiFont alone.
// Pango's font map and the shared context belong to the thread that uses them: each thread that
// measures text (the GUI thread, a table's measuring worker) has its own, with the same options.
#pragma once

#include "platform/Rect.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace platform::gdi {

struct CairoDeleter {
    void operator()(cairo_t* p) const { cairo_destroy(p); }
    void operator()(cairo_surface_t* p) const { cairo_surface_destroy(p); }
    void operator()(cairo_region_t* p) const { cairo_region_destroy(p); }
    void operator()(cairo_font_options_t* p) const { cairo_font_options_destroy(p); }
    void operator()(PangoFontDescription* p) const { pango_font_description_free(p); }
    void operator()(PangoFontMetrics* p) const { pango_font_metrics_unref(p); }
    void operator()(PangoAttrList* p) const { pango_attr_list_unref(p); }
    void operator()(PangoLayout* p) const { g_object_unref(p); }
    void operator()(PangoFont* p) const { g_object_unref(p); }
    void operator()(PangoContext* p) const { g_object_unref(p); }
    void operator()(PangoFontMap* p) const { g_object_unref(p); }
};

template <typename T>
using Owned = std::unique_ptr<T, CairoDeleter>;

// The context every font is resolved and every text laid out in: Pango's Cairo font map (faces from
// fontconfig, fallback faces for whatever the face lacks), greyscale anti-aliasing.
PangoContext* SharedPangoContext();

// An opaque 0x00RRGGBB colour as the source.
inline void SetSourceRgb(cairo_t* cr, uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

// The part of `r` inside `bounds`; empty (right <= left or bottom <= top) when they do not meet.
inline Rect Intersect(const Rect& r, const Rect& bounds) {
    return Rect{std::max(r.left, bounds.left), std::max(r.top, bounds.top), std::min(r.right, bounds.right),
                std::min(r.bottom, bounds.bottom)};
}

inline bool IsEmpty(const Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace platform::gdi
