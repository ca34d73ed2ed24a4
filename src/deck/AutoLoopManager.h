// CAutoLoopManager: the length, in beats, of one deck's automatic loop, and its application to the
// deck's playback engine. Each deck owns one for its life; the deck's auto-loop panel drives it and an
// instant double copies the length from the source deck. GUI thread.
#pragma once

#include "deck/DeckComponent.h"

class CAutoLoopManager : public CDeckComponent {
public:
    static constexpr double kMinLength = 1.0 / 32.0;
    static constexpr double kMaxLength = 32.0;

    // Bound to the deck of that index of the deck manager.
    CAutoLoopManager(int32_t deck, CVirtualPlayerManager* deckManager);

    // An auto loop of the current length on the deck; the deck manager closes the deck's loop panel
    // and the panel is told.
    void ApplyAutoLoop();
    // Switches the deck's loop off and tells the panel.
    void ExitLoop();
    // ApplyAutoLoop when the deck has an engine.
    void Reapply();
    // Scales the length (the panel halves and doubles), kept within 1/32 .. 32 beats. An active auto
    // loop is set anew at the scaled length when that lies within the bounds; else the engine is left
    // as it is.
    void ScaleLoopLength(double factor);
    // The engine's loop is active with an auto-loop length above 0.
    bool IsLoopActive();

    // In beats; the panel and the instant double also write it.
    double mLength = 1.0;
    // Roll mode: the panel's length buttons loop only while held, and letting one go returns to the
    // length held before it. The panel's roll button sets it.
    bool mRollMode = false;

private:
    void PostPanelUpdate();
};
