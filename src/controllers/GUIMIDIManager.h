// CGUIMIDIManager: the GUI side of MIDI learn, global gGUIMIDIManager. So far the least of it: the
// list of the controls that can be learnt (kept from their registration messages), the assign mode
// that the "Midi Assign Button" switches (kMIDIAssign), and the press that picks the control to
// learn while the mode is on. The mouse routing asks it first for every press and double click;
// while it learns it holds the mouse (it is the central controller's modal and pressed element), and
// Enter or Esc ends the learning. The hover tracking, the overlay with its tooltip box and the input
// managers' learn steps come with the MIDI work, which also makes the manager at start-up.
//
// GUI thread; controls register from whichever thread builds them, so the list has its lock.
#pragma once

#include "core/MessageReceiver.h"
#include "gui/GUIElement.h"

#include <cstdint>
#include <mutex>
#include <vector>

class CGUIMIDIAssignableControl;

class CGUIMIDIManager : public CGUIElement, public CMessageReceiver {
public:
    // Joins the registration messages and kMIDIAssign; everything off.
    CGUIMIDIManager();
    // Gives the mouse back and leaves the bus.
    ~CGUIMIDIManager() override;
    CGUIMIDIManager(const CGUIMIDIManager&) = delete;
    CGUIMIDIManager& operator=(const CGUIMIDIManager&) = delete;

    // kRegisterGUIMIDIAssignableControl / kDeregisterGUIMIDIAssignableControl (p: the control) add it
    // to or remove it from the list; kMIDIAssign (p) switches the assign mode. True for these.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // The learn start. Outside the assign mode false (the press goes on as usual). Otherwise the
    // first listed control at the point: none, or one that does not take part in learn, swallows the
    // press (true); one that lets clicks through takes it itself (false); else, unless the control
    // refuses the word without its button bits, learning starts for it and the manager takes the
    // mouse (true).
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    // Swallowed while the assign mode is on.
    bool OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) override;
    // While learning, Enter (28) and Esc (1) end the learning; every key is taken.
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;

    // Off forgets the learn target, ends any learning and gives the mouse back.
    void SetAssignMode(bool on);
    // Refused with shift, ctrl and alt all held. Turned off, the mouse is given back.
    void SetLearning(bool on, uint16_t modifiers);
    // The manager becomes the central controller's modal and pressed element (the one before is
    // remembered when it is another element); giving back restores that one.
    void TakeMouseInput();
    void GiveBackMouseInput();

    bool IsAssignMode() const { return mAssignMode; }
    bool IsLearning() const { return mLearning; }
    uint16_t GetLearnModifiers() const { return mLearnModifiers; }
    CGUIMIDIAssignableControl* GetLearnTarget() const { return mTarget; }

private:
    std::mutex mListLock;
    std::vector<CGUIMIDIAssignableControl*> mControls;  // not owned
    CGUIMIDIAssignableControl* mTarget = nullptr;       // not owned
    CGUIElement* mPreviousModal = nullptr;              // not owned
    bool mAssignMode = false;
    bool mLearning = false;
    uint16_t mLearnModifiers = 0;
};

// Null while the learn manager does not exist.
extern CGUIMIDIManager* gGUIMIDIManager;
