// CGUIMIDIManager: the GUI side of MIDI learn, global gGUIMIDIManager. While the assign mode is on
// (the "Midi Assign Button", kMIDIAssign), its task follows the mouse over the controls that can be
// learnt: the control under it gets corner marks and a tooltip box with one 190 x 115 row per
// modifier combination that is bound or being learnt, and every bound control keeps its marks. A
// click on a control (alone or with ctrl, alt, shift or ctrl + alt) starts learning in every input
// manager; the next MIDI message binds it. Enter removes the learnt combination's binding, Esc
// cancels, Tab reverses the hovered control's binding; moving to another control cancels. A
// control whose "midi_assign" is "ignore" is operated as usual. The Assign button works only in
// connected mode.
//
// GUI thread: bus messages, the task, mouse and keys. Controls register from whichever thread
// builds them, so the lists have their lock.
#pragma once

#include "core/BigRect.h"
#include "core/MessageReceiver.h"
#include "core/Task.h"
#include "gui/GUIElement.h"
#include "gui/panels/GUIPopupWindow.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CGUIMIDIAssignableControl;

class CGUIMIDIManager : public CGUIElement, public CTask, public CMessageReceiver {
public:
    static constexpr int32_t kRowWidth = 190;
    static constexpr int32_t kRowHeight = 115;
    static constexpr int32_t kRowCount = 5;
    // The modifier words of the rows, in their order: none, ctrl, alt, shift, ctrl + alt.
    static const uint16_t kRowModifiers[kRowCount];
    // Colour profile rows.
    static constexpr int32_t kBoundColour = 79;
    static constexpr int32_t kUnboundColour = 80;
    static constexpr int32_t kLearningColour = 81;
    static constexpr int32_t kFrameColour = 65;
    static constexpr int32_t kHoverColour = 97;

    // One row of the tooltip box: its fill colour row and its lines (the separator after the
    // binding's state is an empty line).
    struct TooltipRow {
        int32_t colour = kUnboundColour;
        std::vector<std::u16string> lines;
    };

    // Joins its messages; everything off.
    CGUIMIDIManager();
    // Gives the mouse back, hides the tooltip and leaves the bus and the scheduler.
    ~CGUIMIDIManager() override;
    CGUIMIDIManager(const CGUIMIDIManager&) = delete;
    CGUIMIDIManager& operator=(const CGUIMIDIManager&) = delete;

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // In assign mode, whether a learnable control answers for the point.
    bool HitTest(int32_t x, int32_t y) override;
    // The learn start. Outside the assign mode false (the press goes on as usual). Otherwise the
    // first listed control at the point: none, or one that does not take part in learn, swallows the
    // press (true); one that lets clicks through takes it itself (false); else, unless the control
    // refuses the word without its button bits, learning starts for it and the manager takes the
    // mouse (true).
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    // Swallowed while the assign mode is on.
    bool OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) override;
    // While learning, Enter (28) unassigns and Esc (1) cancels, both ending the learning; otherwise
    // Tab (15) reverses the hovered control's binding for the pressed modifiers. Every key is taken.
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    bool OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) override;

    // Due (1) while the assign mode is on or a redraw waits.
    float GetUrgency(uint32_t now) override;
    // TrackHover.
    void Run() override;

    // Off forgets the hovered control, ends any learning and gives the mouse back.
    void SetAssignMode(bool on);
    // Refused with shift, ctrl and alt all held. Turned off, learning is cancelled in the input
    // managers and the mouse is given back.
    void SetLearning(bool on, uint16_t modifiers);
    // The manager becomes the central controller's modal and pressed element (the one before is
    // remembered when it is another element); giving back restores that one.
    void TakeMouseInput();
    void GiveBackMouseInput();
    // One frame of hover tracking at the cursor.
    void TrackHover();

    // The rows the hovered control's box shows, as bits by row index.
    uint32_t TooltipRowsShown() const;
    int32_t CountTooltipRows() const;
    // What the row of the modifier word shows for the hovered control.
    TooltipRow DescribeTooltipRow(uint16_t modifiers) const;
    // Where the box for the control goes in a window of that size.
    static CBigRect LayOutTooltip(const CBigRect& control, int32_t rows, int32_t windowWidth, int32_t windowHeight);

    bool IsAssignMode() const { return mAssignMode; }
    bool IsLearning() const { return mLearning; }
    uint16_t GetLearnModifiers() const { return mLearnModifiers; }
    CGUIMIDIAssignableControl* GetHoveredControl() const { return mHovered; }
    // Kept for the learn start's callers: the learn target is the hovered control.
    CGUIMIDIAssignableControl* GetLearnTarget() const { return mHovered; }
    const CBigRect& GetTooltipRect() const { return mBox; }
    bool IsTooltipShown() const { return mTooltip.IsShown(); }

private:
    CGUIMIDIAssignableControl* ControlAt(int32_t x, int32_t y);
    bool IsRegistered(CGUIMIDIAssignableControl* control);
    void EndLearning();
    void DrawAssignOverlay();
    void DrawTooltipRow(uint16_t modifiers, const CBigRect& row);
    void DrawAssignedMarks();
    void DrawCornerMarks(CGUIMIDIAssignableControl* control, int32_t colour);
    void ClearMarks(CGUIMIDIAssignableControl* control);
    void ShowTooltip();
    void HideTooltip();
    void SetAssignButtonEnabled(bool enabled);
    void MappingsChanged();

    CGUIPopupWindow mTooltip;
    CBigRect mBox;
    std::mutex mListLock;
    std::vector<CGUIMIDIAssignableControl*> mControls;  // not owned
    std::vector<CGUIMIDIAssignableControl*> mAssigned;  // not owned, under mListLock too
    bool mAssignMode = false;
    bool mModeChanged = false;
    int32_t mLastX = -1;
    int32_t mLastY = -1;
    CGUIMIDIAssignableControl* mHovered = nullptr;  // not owned
    bool mLearning = false;
    bool mLearningChanged = false;
    bool mRedraw = false;
    uint16_t mLearnModifiers = 0;
    CGUIElement* mPreviousModal = nullptr;  // not owned
};

// Null while the learn manager does not exist.
extern CGUIMIDIManager* gGUIMIDIManager;
