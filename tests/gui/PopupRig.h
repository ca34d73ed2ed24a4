// The central controller with a small layout of the test's own on an in-memory window, for the
// popups: presses, drags and releases go through the program's mouse routing (so the modal element
// takes them as in the window), the fake clock is the test's, and the window's pixels show what the
// flush copied from either layer.
#pragma once

#include "../control/ScratchRig.h"
#include "ControlFixture.h"

#include "control/MouseRouting.h"
#include "gui/InputState.h"
#include "platform/MemoryWindow.h"

#include <string>

class PopupRig : public ScratchRig {
protected:
    explicit PopupRig(std::string elements) : ScratchRig(std::move(elements)) {}

    void SetUp() override {
        gNow = 10000;
        platform::SetMillisecondClockForTesting(&FakeClock);
        window.CreateMainWindow("popup", mRect.right, mRect.bottom);
        gGUIWindow = &window;
        ScratchRig::SetUp();
        gWindowDC = &window;
        gLayoutManager->GetRoot()->SetBounds(0, 0, mRect.right, mRect.bottom);
        DispatchPostedMessages();
    }
    void TearDown() override {
        gScratch->mModalElement = nullptr;
        gScratch->mPressedElement = nullptr;
        gNoMouseButtonHeld = 1;
        gWindowDC = nullptr;
        gGUIWindow = nullptr;
        ScratchRig::TearDown();
        platform::SetMillisecondClockForTesting(nullptr);
    }

    // A click as the window delivers it.
    static void Click(int32_t x, int32_t y, uint16_t modifiers = 0) {
        HandleMouseDown(x, y, modifiers);
        HandleMouseUp(x, y);
    }
    // The window's pixel after a flush, 0xRRGGBB.
    uint32_t Shown(int32_t x, int32_t y) {
        FlushDirtyRects();
        return window.ShownPixel(x, y) & 0xFFFFFF;
    }

    platform::MemoryWindowSystem window;
};
