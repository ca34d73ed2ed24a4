/*
 * Turns one deck's cue-button messages into cue and loop changes on its song and jumps of its
 * engine, and reports the state back as button-light values. Input passes through OnUserIOMessage
 * to an action, which copies the slot's cue under the song's marker lock, decides on that copy,
 * then calls the song, engine or deck manager. Presses and releases are paired through shared
 * atomics: the held cue slot, the held loop-button slot, the mode-button flags and a note that a
 * loop action was already taken. GetOutputValue derives the lights from the same atomics, the
 * song's markers and the engine.
 */
#include "control/UserIOCuePointControl.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "media/SongInfo.h"
#include "metadata/MarkersPayload.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>

const int32_t gCueColours[kCueColourCount] = {0xCC0000, 0xCC8800, 0x0000CC, 0xCCCC00, 0x00CC00,
                                              0xCC00CC, 0x00CCCC, 0x8800CC, 0xCCCCCC};

// The index is clamped, so a negative slot takes the first colour, 0xCC0000, and a slot past the
// table takes its last entry rather than reading beyond the array.
int32_t CueColourOfSlot(int32_t slot) { return gCueColours[std::clamp(slot, 0, kCueColourCount - 1)]; }

// Switching on again restarts the blink from the current clock. Switching off leaves the period
// and start time as they were, since IsLit returns before it reads them.
void CUserIOToggleControl::Set(bool on, uint32_t periodMs) {
    if (on) {
        mPeriodMs.store(periodMs, std::memory_order_relaxed);
        mStartMs.store(platform::MillisecondClock(), std::memory_order_relaxed);
    }
    mBlinkEnabled.store(on, std::memory_order_relaxed);
    mOn.store(on, std::memory_order_relaxed);
}

// Whether the lamp is lit is worked out from the stored start time whenever it is asked for, so no
// timer has to flip a state. The fields are loaded one by one into a local record because several
// threads may touch them.
bool CUserIOToggleControl::IsLit() const {
    if (!IsOn()) return false;
    CBlinkRecord blink;
    blink.duty = 0.5f;
    blink.period = mPeriodMs.load(std::memory_order_relaxed);
    blink.enabled = mBlinkEnabled.load(std::memory_order_relaxed);
    blink.startTime = mStartMs.load(std::memory_order_relaxed);
    return IsBlinkOn(blink);
}

namespace {

// The constructor and the destructor both walk this list, so an id added here is subscribed and
// unsubscribed alike. It also needs a case in OnUserIOMessage, or its messages fall to the default
// and return false.
constexpr int32_t kInputIds[] = {kCuePoint,         kCuePointIn,        kCuePointOut,          kCuePointSet,
                                 kCuePointNumark,   kCuePointPioneer,   kCuePointDelete,       kCuePointDeleteNumark,
                                 kCuePointInDelete, kCuePointOutDelete, kCuePointMode,         kCuePointOffset,
                                 kCuePointOffline,  kCuePointDeleteOffline, kRecMode,          kRecModeOff};

// An id added here needs a case in GetOutputValue as well, which otherwise answers null for it.
constexpr int32_t kOutputIds[] = {kCuePoint,      kCuePointIn,     kCuePointOut,    kCuePointDelete,
                                  kCuePointDeleteOffline, kCuePointNumark, kCuePointMode, kCuePointOffset,
                                  kCuePointOffline, kRecMode};

// Saved loop records 0..8 may hold a cue's loop; record 9 is the auto loop's.
constexpr int32_t kCueLoopRecords = 9;
// Only cues 0..2 show their loop on the loop buttons.
constexpr int32_t kCueLoopButtonSlots = 3;

// Guards the raw indexing of the song's cue loop links, so it has to pass before
// GetCueLoopLinks()[slot] is used.
bool IsCueSlot(int32_t slot) { return slot >= 0 && slot < CUserIOCuePointControl::kSlotCount; }

// The deck's song with a reference taken under the deck's lock, released at the end of the scope.
class DeckSong {
public:
    // A null manager, a missing deck or a deck without a song leaves the holder empty. Callers
    // test it before use, and that test also protects their later calls through the manager.
    DeckSong(CDeckManager* manager, int32_t deck) {
        if (CDeck* owner = manager ? manager->GetDeck(deck) : nullptr) mSong = owner->AcquireSong();
    }
    ~DeckSong() {
        if (mSong) mSong->Release();
    }
    // A copy would release the same reference a second time, so copying is ruled out.
    DeckSong(const DeckSong&) = delete;
    DeckSong& operator=(const DeckSong&) = delete;
    CSongInfo* get() const { return mSong; }
    CSongInfo* operator->() const { return mSong; }
    explicit operator bool() const { return mSong != nullptr; }

private:
    CSongInfo* mSong = nullptr;
};

// A copy of a cue slot and of the loop record linked to it, taken under the song's marker lock.
struct CueView {
    bool exists = false;
    bool set = false;
    bool locked = false;
    int32_t start = -1;
    int32_t end = -1;
    int32_t link = -1;
    int32_t linkEnd = -1;
    bool linkLocked = false;
};

CueView ReadCue(CSongInfo& song, int32_t slot) {
    CueView view;
    CSongMarkerGuard guard(&song);
    const CSongMarker* cue = song.GetCueRecord(slot);
    if (!cue) return view;
    view.exists = true;
    view.start = cue->mStart;
    view.end = cue->mEnd;
    // A record counts as set only with both a start and a kind other than kUnset. CueLoopIn and
    // CueLoopOut test the start alone, so the two conditions are not interchangeable.
    view.set = cue->mStart != -1 && cue->mKind != CSongMarker::kUnset;
    view.locked = cue->mLoopLocked != 0;
    if (IsCueSlot(slot)) {
        // A link of -1 finds no loop record, and the view then keeps -1 for both the link and its
        // end. With link 2 and record 2 ending at 8000, it holds link 2 and linkEnd 8000.
        const int32_t link = song.GetCueLoopLinks()[slot];
        if (const CSongMarker* loop = song.GetLoopRecord(link)) {
            view.link = link;
            view.linkEnd = loop->mEnd;
            view.linkLocked = loop->mLoopLocked != 0;
        }
    }
    return view;
}

// The loop record of a cue loop is cleared: no points and not set.
void ClearLoopRecord(CSongMarker& loop) {
    loop.mStart = -1;
    loop.mEnd = -1;
    loop.mKind = CSongMarker::kUnset;
}

// The deck's engine when a cue may drive it: a song is loaded and the engine follows its software
// transport or a relative platter; cue points do nothing while an absolute platter positions the
// deck. Null otherwise.
CTurntableDecoder* CueEngine(CDeckManager* manager, int32_t deck) {
    CTurntableDecoder* engine = manager ? manager->GetDecoder(deck) : nullptr;
    if (!engine || !manager->GetSong(deck)) return nullptr;
    if (!engine->mInternalMode.load(std::memory_order_relaxed) && !engine->mRelativeMode.load(std::memory_order_relaxed))
        return nullptr;
    return engine;
}

// What a hot-cue or cue-loop action works on: the deck's engine and song and the slot's cue. False
// when the action may not run: a slot beyond the pads, no song, or no engine that cues drive.
class CueTarget {
public:
    // The slot is checked before the engine is looked up, so a slot outside the pads gives a null
    // engine and the cue is not read. The song reference lasts as long as this object, which keeps
    // the song alive through the whole action.
    CueTarget(CDeckManager* manager, int32_t deck, int32_t slot)
        : engine(IsCueSlot(slot) ? CueEngine(manager, deck) : nullptr), song(manager, deck) {
        if (engine && song) cue = ReadCue(*song.get(), slot);
    }
    explicit operator bool() const { return engine && song; }

    CTurntableDecoder* const engine;
    const DeckSong song;
    CueView cue;
};

}  // namespace

// Deck, manager and property range are filled in before the first subscription, so a message that
// arrives through it finds them ready.
CUserIOCuePointControl::CUserIOCuePointControl(int32_t deck, CDeckManager* manager) {
    mDeck = deck;
    mDeckSet = kDefaultDecks;
    mDeckManager = manager;
    mOutputDeckSet = kDefaultDecks;
    mOutputDeckManager = manager;
    mPropertyCount = kSlotCount;
    mFirstProperty = 0;
    for (int32_t id : kInputIds) SubscribeUserIOInput(id, this, deck, kDefaultDecks);
    for (int32_t id : kOutputIds) RegisterUserOutputController(id, this, deck, kDefaultDecks);
    SubscribeInternalMessage(kGlobalSetCuePointMode, this);
}

CUserIOCuePointControl::~CUserIOCuePointControl() {
    UnsubscribeInternalMessage(kGlobalSetCuePointMode, this);
    for (int32_t id : kInputIds) UnsubscribeUserIOInput(id, this, mDeck, kDefaultDecks);
    for (int32_t id : kOutputIds) UnregisterUserOutputController(id, this);
}

// While the mode button is held, the message's value is not applied. The mode is marked to end
// when the button is let go, and ModeButton carries that out.
bool CUserIOCuePointControl::OnMessage(int32_t id, intptr_t p, intptr_t) {
    if (id != kGlobalSetCuePointMode) return false;
    if (mModeButtonHeld.load(std::memory_order_relaxed))
        mEndModeOnRelease.store(true, std::memory_order_relaxed);
    else
        SetCuePointMode(p != 0);
    return true;
}

bool CUserIOCuePointControl::IsCueSet(int32_t slot) const {
    const DeckSong song(mDeckManager, mDeck);
    return song && ReadCue(*song.get(), slot).set;
}

bool CUserIOCuePointControl::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    const int32_t slot = message->userio_property;
    const bool pressed = message->GetBool();
    const bool nonZero = message->GetInt() != 0;
    switch (id) {
        case kCuePoint: return TriggerCue(slot, pressed);
        case kCuePointIn: return CueLoopIn(slot, pressed);
        case kCuePointOut: return CueLoopOut(slot, pressed);
        case kCuePointSet:
            if (nonZero) SetCueHere(slot);
            return true;
        // In cue point mode the pad deletes on a non-zero value. Outside the mode it plays or sets
        // the cue like a plain cue button.
        case kCuePointNumark:
            if (mCuePointMode.load(std::memory_order_relaxed)) return nonZero && DeleteCue(slot, true);
            return TriggerCue(slot, pressed);
        case kCuePointPioneer:
            if (!mRecMode.IsOn()) return TriggerCue(slot, pressed);
            if (nonZero) SetCueHere(slot);
            return true;
        case kCuePointDelete:
        case kCuePointDeleteNumark: return nonZero && DeleteCue(slot, id == kCuePointDeleteNumark);
        // These return false even after clearing something, unlike the delete ids above, which
        // return true when a deletion was made.
        case kCuePointInDelete:
        case kCuePointOutDelete:
            if (nonZero && IsCueSlot(slot)) ClearCueLoop(slot, id == kCuePointInDelete);
            return false;
        case kCuePointMode: return ModeButton(*message);
        case kCuePointOffset: {
            if (!nonZero) return false;
            const int32_t step = slot == 1 ? 1 : -1;
            // Two controllers' buttons may count at once: each step lands.
            int32_t offset = mCuePointOffset.load(std::memory_order_relaxed);
            // A failed exchange reloads the offset, and the step is then computed again from the
            // new value. Property 1 counts up and any other counts down: at 0 a downward step
            // clamps -1 back to 0, yet the change count still moves.
            while (!mCuePointOffset.compare_exchange_weak(offset, std::clamp(offset + step, 0, kMaxOffset),
                                                          std::memory_order_relaxed)) {
            }
            mOffsetChanges.fetch_add(1, std::memory_order_release);
            return true;
        }
        // The check for a set cue keeps a press on an empty slot from storing a new one, which
        // TriggerCue would otherwise do.
        case kCuePointOffline: return IsCueSet(slot) && TriggerCue(slot, pressed);
        // A press on an empty slot stores a cue. Its release then finds the slot set and goes to
        // the delete branch, where the zero value stops it from removing the new cue.
        case kCuePointDeleteOffline:
            if (IsCueSet(slot)) return nonZero && DeleteCue(slot, false);
            return TriggerCue(slot, pressed);
        case kRecMode:
            if (!mDeckManager || !mDeckManager->GetSong(mDeck)) return true;
            if (pressed) mRecMode.Set(!mRecMode.IsOn(), kRecModeBlinkMs);
            return false;
        case kRecModeOff: mRecMode.Clear(); return false;
        default: return false;
    }
}

// A press on a set cue starts it in the engine, and a press on an empty slot stores the current
// position. The release matters only for a set cue.
bool CUserIOCuePointControl::TriggerCue(int32_t slot, bool pressed) {
    const CueTarget target(mDeckManager, mDeck, slot);
    if (!target) return false;
    CTurntableDecoder* engine = target.engine;
    const CueView& cue = target.cue;
    if (cue.set && target.song->mSampleRate != 0.0) {
        if (pressed) {
            // The latest press owns the preview. If slot 2 is held and slot 4 is pressed, letting
            // go of 2 changes nothing without slip, and letting go of 4 ends the preview.
            mHeldCueSlot.store(slot, std::memory_order_relaxed);
            engine->HotCue(true, cue.start);
            return true;
        }
        // With slip on any release returns the deck to its shadow; otherwise only the release of the
        // slot that started a preview ends it.
        const bool preview = engine->mHotCuePlay.load(std::memory_order_relaxed);
        if (engine->IsSlipActive() || (preview && mHeldCueSlot.load(std::memory_order_relaxed) == slot))
            engine->HotCue(false, cue.start);
        // The slot is forgotten only once the engine reports no preview, so releasing a different
        // pad during one keeps the owner, and the kCuePointOffline light stays on it.
        if (!engine->mHotCuePlay.load(std::memory_order_relaxed)) mHeldCueSlot.store(-1, std::memory_order_relaxed);
        return true;
    }
    if (pressed) SetCueHere(slot);
    return true;
}

// Stores the deck's reader position, in whole milliseconds, as the slot's cue with the slot's
// colour. It returns false without a song or a readable position.
bool CUserIOCuePointControl::SetCueHere(int32_t slot) {
    const DeckSong song(mDeckManager, mDeck);
    double ms = 0.0;
    if (!song || !mDeckManager->GetDeckReaderPositionMs(mDeck, ms)) return false;
    // Clamping comes before the cast because converting a double outside the int32_t range is
    // undefined. A position before the start, such as -12.5 ms, becomes 0.
    const auto position = static_cast<int32_t>(std::clamp(ms, 0.0, 2147483647.0));
    song->SetCuePoint(position, CueColourOfSlot(slot), 0, slot);
    CTurntableDecoder* engine = mDeckManager->GetDecoder(mDeck);
    if (engine && engine->mFaderStartEnabled.load(std::memory_order_relaxed)) engine->RequestCueSet();
    return true;
}

// Deletes in stages: a cue without an end is reset, while one with an end goes to ClearCueLoop and
// leaves the cue mode alone. The position must be readable for the deletion to go ahead, though
// its value is not used.
bool CUserIOCuePointControl::DeleteCue(int32_t slot, bool numark) {
    if (!IsCueSlot(slot)) return false;
    const DeckSong song(mDeckManager, mDeck);
    double ms = 0.0;
    if (!song || !mDeckManager->GetDeckReaderPositionMs(mDeck, ms)) return false;
    const CueView cue = ReadCue(*song.get(), slot);
    // A cue whose loop is locked keeps it all.
    if (!cue.exists || cue.locked || cue.linkLocked) return false;
    {
        CSongMarkerGuard guard(song.get());
        // Only the link is cut here. The loop record it pointed to keeps its points.
        song->GetCueLoopLinks()[slot] = -1;
    }
    if (cue.end == -1) {
        song->ResetCue(slot);
        if (numark) {
            // A mode switched on by a press ends with the deletion; one held ends when let go.
            if (mModeButtonHeld.load(std::memory_order_relaxed))
                mEndModeOnRelease.store(true, std::memory_order_relaxed);
            else
                SetCuePointMode(false);
        }
    } else {
        song->ClearCueLoop(slot);
    }
    if (SortsCuesChronologically()) song->SortCues();
    return true;
}

// Clears the loop record linked to a cue and, with wholeCue, the cue's points too. A locked cue
// returns at once, and a locked loop keeps both the record and the cue.
void CUserIOCuePointControl::ClearCueLoop(int32_t slot, bool wholeCue) {
    const DeckSong song(mDeckManager, mDeck);
    if (!song) return;
    {
        // The lock checks and the writes share one guard, so no other holder of the marker lock
        // can change the records in between.
        CSongMarkerGuard guard(song.get());
        CSongMarker* cue = song->GetCueRecord(slot);
        if (!cue || cue->mLoopLocked) return;
        int32_t& link = song->GetCueLoopLinks()[slot];
        CSongMarker* loop = song->GetLoopRecord(link);
        if (!(loop && loop->mLoopLocked)) {
            if (loop) ClearLoopRecord(*loop);
            if (wholeCue) {
                // A start of -1 is enough for ReadCue to report the slot as not set, so the kind
                // need not change.
                cue->mStart = -1;
                cue->mEnd = -1;
                // Without wholeCue, the end and the link are removed only if there is a linked
                // record. A cue that holds just its own end keeps it.
                link = -1;
            } else if (loop) {
                cue->mEnd = -1;
                link = -1;
            }
        }
    }
    song->QueueTagWrite();
    PostBusReference(kSongMarkerChanged, song.get());
}

bool CUserIOCuePointControl::CueLoopIn(int32_t slot, bool pressed) {
    const CueTarget target(mDeckManager, mDeck, slot);
    if (!target) return false;
    CTurntableDecoder* engine = target.engine;
    const CueView& cue = target.cue;
    if (slot == mCueOutSlotHeld.load(std::memory_order_relaxed)) {
        // With the cue's loop button held, the cue button leaves the loop at its end.
        if (!pressed) return true;
        // Tells CueLoopOut that the held loop button has been used, so its release does not toggle
        // the loop back on.
        mLoopActionTaken.store(true, std::memory_order_relaxed);
        // The linked record's end has priority over the cue's own. With link 2 ending at 8000, the
        // deck jumps to 8000 ms and the loop is switched off.
        const int32_t end = cue.link >= 0 ? cue.linkEnd : cue.end;
        if (end != -1) engine->SetPositionMs(end, false);
        engine->SetLoopActive(false, false);
        return true;
    }
    if (cue.start != -1) {
        PostBusMessage(kSongSimpleLoopMarkerChanged, mDeck, CTurntableDecoder::kDeckPlayer);
        TriggerCue(slot, pressed);
    } else {
        // The cue is stored first and announced afterwards, so listeners are told of a change
        // already made.
        TriggerCue(slot, pressed);
        PostBusReference(kSongMarkerChanged, target.song.get());
    }
    return true;
}

// Without a loop, a press creates one. With a loop, the press only notes the button as held and
// the release does the work, which leaves time for CueLoopIn to use the pair as a loop exit.
bool CUserIOCuePointControl::CueLoopOut(int32_t slot, bool pressed) {
    const CueTarget target(mDeckManager, mDeck, slot);
    if (!target || target.cue.start == -1) return false;
    CTurntableDecoder* engine = target.engine;
    CSongInfo* song = target.song.get();
    const CueView& cue = target.cue;
    const bool hasLoop = cue.end != -1 || (cue.link >= 0 && cue.linkEnd != -1);
    if (!hasLoop) {
        // The loop starts at the cue and ends where the deck is: only a press past the cue makes one.
        if (!pressed || !(engine->GetPositionSeconds() * 1000.0 > cue.start)) return true;
        // Takes the first record without an end. With records 0 and 1 in use and a cue at 4000,
        // record 2 is linked to the slot and starts at 4000. If all nine are taken, the cue's own
        // record, slot + kLoopCount, is selected instead.
        int32_t free = -1;
        {
            CSongMarkerGuard guard(song);
            for (int32_t k = 0; k < kCueLoopRecords && free < 0; ++k)
                if (song->GetLoopRecord(k)->mEnd == -1) free = k;
        }
        // The running loop is switched off before another record is selected, and the new start is
        // written before the engine loads that record.
        engine->SetLoopActive(false, false);
        mDeckManager->SelectLoop(mDeck, free >= 0 ? free : slot + CSongInfo::kLoopCount);
        if (free >= 0) {
            CSongMarkerGuard guard(song);
            song->GetCueLoopLinks()[slot] = free;
            song->GetLoopRecord(free)->mStart = cue.start;
        }
        // The engine takes the selected record as its loop in; its loop-out closes it here.
        engine->LoadSelectedSavedLoop();
        // Decks 0 and 1 close the loop through their out-adjust button message, the others by a
        // direct request to the engine.
        if (mDeck == 0 || mDeck == 1)
            BroadcastMessage(mDeck == 0 ? kOutAdjustButtonA : kOutAdjustButtonB, 1);
        else
            engine->RequestLoopOut();
        // Keeps the release of this same press from toggling off the loop it has just made.
        mLoopActionTaken.store(true, std::memory_order_relaxed);
        return true;
    }
    if (pressed) {
        mCueOutSlotHeld.store(slot, std::memory_order_relaxed);
        mLoopActionTaken.store(false, std::memory_order_relaxed);
        return true;
    }
    const int32_t loop = cue.link >= 0 ? cue.link : slot + CSongInfo::kLoopCount;
    // Choosing a loop other than the selected one loads and starts it. The flag set here then
    // stops the toggle below from switching it off again in the same release.
    if (loop != mDeckManager->GetLoopPanelSelection(mDeck)) {
        mDeckManager->SelectLoop(mDeck, loop);
        engine->LoadSelectedSavedLoop();
        engine->SetLoopActive(true, false);
        mLoopActionTaken.store(true, std::memory_order_relaxed);
    }
    // A release during loop-in or loop-out editing ends the edit and leaves the loop's on/off
    // state alone.
    if (engine->mLoopInEdit.load(std::memory_order_relaxed))
        engine->SetLoopInEditMode(false);
    else if (engine->mLoopOutEdit.load(std::memory_order_relaxed))
        engine->SetLoopOutEditMode(false);
    else if (!mLoopActionTaken.load(std::memory_order_relaxed))
        engine->SetLoopActive(!engine->IsLoopActive(), false);
    int32_t held = slot;
    // Cleared only if this slot is still the held one. If slot 1 was pressed while 0 was down,
    // releasing 0 leaves 1 in place. A failed exchange overwrites its expected value, hence the
    // local copy.
    mCueOutSlotHeld.compare_exchange_strong(held, -1, std::memory_order_relaxed);
    PostBusReference(kSongMarkerChanged, song);
    mLoopActionTaken.store(false, std::memory_order_relaxed);
    return true;
}

// An absolute message sets the mode directly and counts as no hold. Otherwise a press toggles the
// mode, and the release ends it only if something asked for that meanwhile, such as a
// kCuePointNumark deletion made with the button down.
bool CUserIOCuePointControl::ModeButton(const UserIO_MessageData& message) {
    if (message.set_absolute) {
        SetCuePointMode(message.GetBool());
        mModeButtonHeld.store(false, std::memory_order_relaxed);
        return false;
    }
    if (message.GetInt() != 0) {
        mModeButtonHeld.store(true, std::memory_order_relaxed);
        SetCuePointMode(!mCuePointMode.load(std::memory_order_relaxed));
        return false;
    }
    mModeButtonHeld.store(false, std::memory_order_relaxed);
    // The exchange reads and clears the request in one step, so it ends the mode for one release
    // and does not carry over to the next.
    if (mEndModeOnRelease.exchange(false, std::memory_order_relaxed)) SetCuePointMode(false);
    return true;
}

int32_t CUserIOCuePointControl::CueLoopOutput(int32_t id, CSongInfo* song, int32_t slot) const {
    const CueView cue = song ? ReadCue(*song, slot) : CueView();
    CTurntableDecoder* engine = mDeckManager ? mDeckManager->GetDecoder(mDeck) : nullptr;
    const int32_t current = mDeckManager ? mDeckManager->GetLoopPanelSelection(mDeck) : -1;
    // The deck plays this cue's loop: the linked record, or the cue's own record.
    const bool playing = engine && engine->IsLoopActive() &&
                         ((cue.link >= 0 && current == cue.link) || current == slot + CSongInfo::kLoopCount);
    const bool buttonSlot = slot >= 0 && slot < kCueLoopButtonSlots;
    // The cue light is 0 when unset, 1 when set and 3 while its loop plays, the last for slots
    // 0..2 only. Slot 5 with its loop playing therefore still shows 1.
    if (id == kCuePointIn) return buttonSlot && cue.set && playing ? 3 : (cue.set ? 1 : 0);
    // The loop light needs a linked record: 1 while that loop plays, 3 while it waits, 0 without a
    // link.
    if (!buttonSlot || cue.link < 0) return 0;
    return playing ? 1 : 3;
}

// The offset is the one output whose changes are counted here. The others depend on song, engine,
// blink clock or mode flags, which move no counter in this class.
const std::atomic<uint32_t>* CUserIOCuePointControl::OutputChangeCount(int32_t id, int32_t) const {
    return id == kCuePointOffset ? &mOffsetChanges : nullptr;
}

UserIO_MessageData* CUserIOCuePointControl::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                           int32_t property) {
    CSongInfo* song = mDeckManager ? mDeckManager->GetSong(deck) : nullptr;
    const bool set = song && ReadCue(*song, property).set;
    const bool mode = mCuePointMode.load(std::memory_order_relaxed);
    int32_t value = 0;
    switch (id) {
        case kCuePoint:
        case kCuePointDelete:
        case kCuePointDeleteOffline: value = set ? 1 : 0; break;
        case kCuePointIn:
        case kCuePointOut: value = CueLoopOutput(id, song, property); break;
        case kCuePointNumark: value = !set ? 0 : (mode ? 2 : 1); break;
        // Also lit while the button is down, even when that press has just switched the mode off.
        case kCuePointMode: value = mode || mModeButtonHeld.load(std::memory_order_relaxed) ? 1 : 0; break;
        case kCuePointOffset: value = mCuePointOffset.load(std::memory_order_relaxed); break;
        case kCuePointOffline: {
            const bool held = property == mHeldCueSlot.load(std::memory_order_relaxed) && mDeckManager &&
                              mDeckManager->GetDecoder(deck) != nullptr;
            // An empty slot gives 3, a set one 0, and a set one whose pad is held 1, so 0 does not
            // mean empty for this id.
            value = !set ? 3 : (held ? 1 : 0);
            break;
        }
        case kRecMode: value = mRecMode.IsLit() ? 1 : 0; break;
        default: return nullptr;
    }
    return InitUserIOIntMessage(scratch, id, kDefaultDecks, deck, value, property);
}
