// CGUIBufferDrawTask: the container of the deck waveforms (and the rows that hold them). It is the
// task that drives them: its tick ticks every child and notes whether any needs a redraw, and the
// scheduler then runs it on the same frame tick, which draws in one pass every child that asked,
// each waveform incrementally (one that did not ask would draw nothing new). Waveforms are drawn
// only through it.
//
// A row that holds a waveform beside other elements, with a background of its own, is drawn as a
// whole only when it asks for it itself (or the container draws completely); otherwise only its
// children that asked are drawn: painting the row's background would make its waveform draw every
// column again on every frame.
//
// GUI thread only.
#pragma once

#include "gui/GUIFlowContainer.h"

class CGUIBufferDrawTask : public CGUIVerticalFlowContainer {
public:
    // Needs a redraw; its task, named "CGUIBufferDrawTask", stays in the scheduler while it is
    // attached; its background (the one a `background` attribute gives) is painted under a child
    // that asks for its parent's background.
    CGUIBufferDrawTask();

    // Due (1.0) while attached and a redraw is asked for; attached with nothing to draw it rests until
    // its redraw flag is raised; never due while detached (-10.0).
    float GetUrgency(uint32_t now) override;
    // Draws the container when it is visible, attached and needs a redraw.
    void Run() override;
    // Each child's tick; an attached child (or a row below it) that needs a redraw makes the
    // container need one.
    void Tick() override;
    // Only while attached: every child that asked (all of them, completely, when the container
    // draws completely); then each child's redraw flags are clear. No background of its own.
    void Draw() override;
    void Show() override;

private:
    // The child, or (a row that did not ask to be drawn whole) its children that asked.
    void DrawChild(CGUIElement* child, bool full);
    // The child, or a row below it, needs a redraw.
    static bool Asked(CGUIElement* child);
};
