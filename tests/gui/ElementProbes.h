// Small elements for the GUI tests: a leaf that is hit inside its rectangle, fills it with its
// colour when drawn and records what reaches it, and a MIDI-assignable control of the same kind.
#pragma once

#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/GUIBitmap.h"
#include "gui/GUIElement.h"
#include "gui/GUIMIDIAssignableControl.h"
#include "gui/SkinImages.h"

#include <string>
#include <vector>

struct ProbeCalls {
    std::vector<std::string> calls;
    uint16_t lastModifiers = 0xFFFF;
};

template <class Base>
class ProbeOf : public Base {
public:
    ProbeOf(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour = 0) : mColour(colour) {
        this->SetBounds(x, y, w, h);
    }
    bool HitTest(int32_t x, int32_t y) override { return this->mRect.ContainsPoint(x, y); }
    void Draw() override {
        FillRectWithColour(this->mRect, mColour);
        Base::Draw();
    }
    bool OnMouseDown(int32_t, int32_t, uint16_t modifiers) override { return Record("down", modifiers); }
    bool OnMouseDrag(int32_t, int32_t) override { return Record("drag", 0); }
    bool OnMouseUp(int32_t, int32_t, uint16_t modifiers) override { return Record("up", modifiers); }
    bool OnDoubleClick(int32_t, int32_t, uint16_t modifiers) override { return Record("double", modifiers); }
    bool CanAcceptDrop(CGUIDragonDrop*, int32_t, int32_t) override { return mAcceptsDrop; }
    bool Drop(CGUIDragonDrop*, int32_t, int32_t) override { return Record("drop", 0); }
    void OnDragEnter(CGUIDragonDrop*, int32_t, int32_t) override { Record("enter", 0); }
    void OnDragOver(CGUIDragonDrop*, int32_t, int32_t) override { Record("over", 0); }
    void OnDragLeave(CGUIDragonDrop*, int32_t, int32_t) override { Record("leave", 0); }

    bool Record(const char* what, uint16_t modifiers) {
        mCalls.calls.push_back(what);
        mCalls.lastModifiers = modifiers;
        return true;
    }

    ProbeCalls mCalls;
    uint32_t mColour;
    bool mAcceptsDrop = true;
};

using Probe = ProbeOf<CGUIElement>;

class ProbeControl : public ProbeOf<CGUIMIDIAssignableControl> {
public:
    using ProbeOf::ProbeOf;
    void OnMidiValue(float, uint16_t, const MIDIInputEvent*) override {}
};

// A skin image of one colour; 0xFF000000 is a fully transparent pixel. Registered under a name for
// as long as `name` is given.
struct SolidImage {
    SolidImage(int32_t width, int32_t height, uint32_t pixel, std::u16string name = {})
        : pixels(size_t(width) * size_t(height), pixel), image{height, width, pixels.data()}, mName(std::move(name)) {
        if (!mName.empty()) RegisterSkinImage(mName, &image);
    }
    ~SolidImage() {
        if (!mName.empty()) RegisterSkinImage(mName, nullptr);
    }
    SolidImage(const SolidImage&) = delete;
    SolidImage& operator=(const SolidImage&) = delete;
    // Sets the pixel at (x, y).
    void Set(int32_t x, int32_t y, uint32_t pixel) { pixels[size_t(y) * size_t(image.width) + size_t(x)] = pixel; }
    std::vector<uint32_t> pixels;
    EmbeddedImage image;

private:
    std::u16string mName;
};

// A pixel of the back buffer as 0xRRGGBB.
inline uint32_t BackBufferPixel(int32_t x, int32_t y) {
    return gBackBuffer->mPixels[size_t(y) * size_t(gBackBuffer->mStride) + size_t(x)] & 0xFFFFFF;
}

// Attribute lists for ApplyXmlAttributes.
struct Attributes {
    Attributes(std::initializer_list<std::pair<std::u16string_view, std::u16string_view>> pairs) {
        for (const auto& [name, value] : pairs) {
            names.push_back(name);
            values.push_back(value);
        }
    }
    int32_t Count() const { return static_cast<int32_t>(names.size()); }
    template <class Element>
    void ApplyTo(Element& element) const {
        element.ApplyXmlAttributes(Count(), names.data(), values.data());
    }
    std::vector<std::u16string_view> names;
    std::vector<std::u16string_view> values;
};
