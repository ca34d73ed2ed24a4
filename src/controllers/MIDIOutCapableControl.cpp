/*
 * Takes a dying control out of the MIDI manager's tables, at most once, then cancels posted
 * messages that still carry its address.
 */
#include "controllers/MIDIOutCapableControl.h"

#include "controllers/MIDIManager.h"
#include "core/MessageBus.h"

CMIDIOutCapableControl::~CMIDIOutCapableControl() {
    CMIDIOutCapableControl::LeaveMIDIMappings();
    CancelPostedMessagesAbout(this);
}

void CMIDIOutCapableControl::LeaveMIDIMappings() {
    if (mLeftMIDIMappings) return;
    mLeftMIDIMappings = true;
    if (gMIDIManager) gMIDIManager->ForgetControl(nullptr, this);
}
