// CGUIElement: the base of every element of the window's element tree. GUI thread only.
// The shell reaches elements through the operations declared here; the toolkit's layout, drawing
// and input routing build on them.
#pragma once

#include "core/BigRect.h"

#include <cstdint>
#include <string>

class CGUIElement {
public:
    CGUIElement() = default;
    explicit CGUIElement(std::u16string name) : mName(std::move(name)) {}
    virtual ~CGUIElement() = default;
    CGUIElement(const CGUIElement&) = delete;
    CGUIElement& operator=(const CGUIElement&) = delete;

    const std::u16string& GetName() const { return mName; }
    // Per-tick update; containers forward it to their children.
    virtual void Tick() {}
    // The element that takes input at the point, or null.
    virtual CGUIElement* ElementAt(int32_t x, int32_t y) { return mRect.ContainsPoint(x, y) ? this : nullptr; }
    // The wheel passes +32 or -32.
    virtual bool OnVerticalScroll(int32_t, int32_t, int32_t) { return false; }
    virtual void SetNeedsRedraw(bool needs) { mNeedsRedraw = needs; }
    bool NeedsRedraw() const { return mNeedsRedraw; }

    CBigRect mRect;

protected:
    std::u16string mName;
    bool mNeedsRedraw = false;
};
