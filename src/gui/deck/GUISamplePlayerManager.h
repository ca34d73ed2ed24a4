// CGUISamplePlayerManager: the sample player's part of the main window ("GUI Sample Player
// Manager"). It binds the sample player's elements of the layout description, found by name, to
// the four slots and to the sample player manager; keeps them showing the slots' state each frame
// while the panel ("SamplePlayer Window") is open; turns the messages its buttons, sliders and
// knobs send (with their slot as deck_id) into slot operations; ejects a slot at a click on the
// right edge of its title; and arranges the strips: the compact pitch and play-from rows of narrow
// slots, the strip layout by the slots' height and the divider lines, drawn again after the panel
// moved or changed its size.
//
// CGUISamplePlayerTarget (GUISamplePlayerTarget.h) is the drop target of one slot.
//
// It keeps no element pointer past a change of the registry: every element is looked up by name
// when used (those of every tick through CNamedElement, which looks again once the registry
// changed), so a layout without some of them works with the rest. Made, named and registered by the layout manager
// after the layout is loaded, and deleted by it before the tree. GUI thread.
#pragma once

#include "core/MessageReceiver.h"
#include "core/Task.h"
#include "gui/GUIElement.h"
#include "gui/LayoutManager.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CGUIBitmap;
class CGUIDragonDrop;
class CSamplePlayerManager;

class CGUISamplePlayerManager : public CMessageReceiver, public CGUIElement, public CTask {
public:
    static constexpr int32_t kSlots = 4;
    static constexpr int32_t kCues = 5;
    // The width from a title's right edge in which a click ejects the slot.
    static constexpr int32_t kEjectZone = 16;
    // The highlight of a playing slot's title.
    static constexpr uint8_t kPlayingHighlight[3] = {0x66, 0x22, 0x00};
    static constexpr uint32_t kEjectTint = 0x662200;
    // The compact rows join again once the slot is this much wider than the row needs.
    static constexpr int32_t kPitchRowMargin = 10;
    static constexpr int32_t kPlayFromRowMargin = 5;

    // Joins its messages and the scheduler; the set-up waits for the first run.
    CGUISamplePlayerManager();
    ~CGUISamplePlayerManager() override;
    CGUISamplePlayerManager(const CGUISamplePlayerManager&) = delete;
    CGUISamplePlayerManager& operator=(const CGUISamplePlayerManager&) = delete;

    // The element's name, not the task's.
    using CGUIElement::SetName;
    const char16_t* GetName() const override { return CGUIElement::GetName(); }

    // The panel's messages (see the class comment), each only while the sample player manager exists
    // and is ready.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // Draws "SamplePlayer Window" and its divider lines.
    virtual void LayoutWindow();

    // RefreshPanel.
    void Tick() override;
    // A drop left of the right edge of a slot strip is taken without anything done: the slots' own
    // targets load what is dropped on them.
    bool Drop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    // "SamplePlayer Window" exists and is attached.
    bool IsAttached() override;

    // Due while the set-up waits or the panel is attached.
    float GetUrgency(uint32_t now) override;
    // The set-up once, then the refresh; the window and its dividers when a new layout asked for them.
    void Run() override;

    // Binds the overviews, meters, titles and gain knobs to the slots, gives the pitch sliders their
    // middle snap point and shows the master gain on its knob. False, and still pending, while the
    // sample player manager is not ready.
    bool SetupPanel();
    bool IsSetUp() const { return !mSetupPending; }
    // Every shown value of the panel from the slots and the manager.
    void RefreshPanel();
    // The strip layout for the height of "Sample Player Slot 1": below 76 the horizontal layout 1,
    // up to 130 the vertical layout 2, then the vertical layout; broadcast unless the master strip is
    // in it already.
    void ChooseStripLayout();
    bool IsPitchRowSplit() const { return mPitchSplit; }
    bool IsPlayFromRowSplit() const { return mPlayFromSplit; }
    // Asks the next run to lay the window out and draw its dividers.
    void RequestLayout() { mRelayoutPending = true; }

    // The play-from name of a cue (0..4: "cue 1" to "cue 5"), else of a saved loop (0..4: "loop 1" to
    // "loop 5", 5..8: "loop 6" to "loop 9"), else "start".
    static std::u16string PlayFromName(int32_t cue, int32_t loop);

private:
    // The slot of the element that sent a message: its deck id; -1 when it names none.
    static int32_t SlotOf(intptr_t element);
    CGUIElement* SlotElement(int32_t kind, int32_t slot) const;
    bool Ready() const;
    void RefreshModeButtons();
    void RefreshSlot(int32_t slot);
    void RefreshMaster();
    void RefreshCompactRows();
    void RefreshPlayFromDisplays();
    void SetSlotGainKnob(int32_t slot);
    // The master knob's value for a gain factor: the knob's part below 0 is linear, above it dB.
    void ShowMasterGain(float factor);
    void SetMasterGainFromKnob();
    void EjectIfOnEdge(intptr_t point, intptr_t element);

    bool mSetupPending = true;
    bool mPitchSplit = false;
    bool mPlayFromSplit = true;
    bool mRelayoutPending = false;
    CBigRect mLastWindowRect;
    // The eject image, and the same tinted for a playing slot.
    std::unique_ptr<CGUIBitmap> mEject;
    std::unique_ptr<CGUIBitmap> mEjectPlaying;
    // The elements per kind and slot and the panel's window, by names made once; each is looked up
    // again only when the registry changed.
    mutable CNamedElement mElements[32][kSlots];
    CNamedElement mWindow;
};
