/*
 * Takes an address from the attribute list on top of what the image base reads, and hands it to
 * the platform shell on a mouse press.
 */
#include "gui/GUILink.h"

#include "core/TextUtils.h"
#include "platform/Shell.h"

CGUILink::CGUILink(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
    // During construction this call resolves to the version below, even for a derived class.
    ApplyXmlAttributes(count, names, values);
}

void CGUILink::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                  const std::u16string_view* values) {
    CGUIImage::ApplyXmlAttributes(count, names, values);
    // When `url` is repeated, the last value stays.
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] != u"url") continue;
        mUrl.assign(values[i]);
        mHasUrl = true;
    }
}

bool CGUILink::HitTest(int32_t x, int32_t y) { return mRect.ContainsPoint(x, y); }

bool CGUILink::OnMouseDown(int32_t, int32_t, uint16_t) {
    // The shell refuses everything but an http or https address with a host.
    if (mHasUrl) platform::OpenWebAddress(Utf8FromWide(mUrl));
    return false;
}
