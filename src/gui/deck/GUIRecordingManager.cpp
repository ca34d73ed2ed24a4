/*
 * Runs the recording panel: a record button, the recorded time, two deck meters, a source box with
 * its pop-up menu, a name box and a save button. The controls name messages as their events and
 * OnMessage carries these out, so a key can act through the same ids as a button. Tick polls the
 * recorder and the audio state for the time, the meters and the warning note. The record button's
 * state is the wish that ToggleRecording compares with the recorder, so it has to be set before
 * that call. The panel owns its elements through unique pointers and hands plain pointers to the
 * container and the layout manager.
 */
#include "gui/deck/GUIRecordingManager.h"

#include "MessageIds.h"
#include "audio/NativeMixer.h"
#include "audio/RecordingManager.h"
#include "audio/StandalonePlayer.h"
#include "control/Scratch.h"
#include "core/MessageBus.h"
#include "core/StatusBar.h"
#include "deck/DeckManager.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/GUIEditBox.h"
#include "gui/GUIImage.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LayoutManager.h"
#include "gui/deck/GUIDisplayTime.h"
#include "gui/deck/GUILevelMeter.h"
#include "gui/panels/GUIPopupMenu.h"
#include "gui/panels/MessageBox.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// The constructor subscribes to this list and the destructor unsubscribes from the same one, which
// keeps the two in balance. An id added to the switch in OnMessage belongs here too.
constexpr int32_t kMessages[] = {kChangedFocus,         kStartedRecording,   kStoppedRecording,
                                 kEditBoxReturn,        kEditBoxEscape,      kChangedSongDeck,
                                 kRecordInputSelectMenuHelper, kRecordInputSelectMenu, kSaveAudioRecording,
                                 kToggleAudioRecord,    kMicRecordGainChanged, kRecordBitDepthMenu,
                                 kRecordFormatMenu};

constexpr uint32_t kStatusMs = 3000;
// A refused or failed start says why for long enough to read the longer texts.
constexpr uint32_t kRefusedStartMs = 6000;
// Only a controller's mix reaches the recorder: the stand-alone player that plays deck A without
// one has no record tap.
constexpr const char16_t* kNeedsDeviceNote = u"Recording needs a controller's audio device";
constexpr const char16_t* kNeedsDeviceText =
    u"Warning: Recording needs a controller's audio device: what plays through the computer's output without "
    u"one is not recorded.";

// Null means that the recording started, and ToggleRecording relies on that to tell success from
// failure. The switch has no default, so a result without a case of its own would also come back
// as null and be taken for a start. The texts are literals, so the pointer stays valid.
const char16_t* StartFailureText(CRecordingManager::StartResult result) {
    using Result = CRecordingManager::StartResult;
    switch (result) {
    case Result::kNoHardware:
        return u"Warning: The recording did not start: the controller's hardware is not ready.";
    case Result::kNoDataFolder:
        return u"Warning: The recording did not start: the data folder cannot be reached.";
    case Result::kNoFreeName:
        return u"Warning: The recording did not start: all 499 recording names are taken in the Recording folder.";
    case Result::kFileNotMade:
        return u"Warning: The recording did not start: its file cannot be made in the data folder's "
               u"\"Recording temp\" folder.";
    case Result::kStarted:
        break;
    }
    return nullptr;
}

// One record source of a controller model: the menu item, the message broadcast when it is ticked
// and the source index.
struct SourceItem {
    // The text is also the key by which ApplyRecordSource asks the menu whether the item is
    // ticked, so the menu has to be filled from these same items.
    const char16_t* text;
    int32_t message;
    int32_t source;
};
constexpr SourceItem kMixItem{u"mix", kRecordMixSelected, CGUIRecordingManager::kMix};
constexpr SourceItem kAuxItem{u"aux", kRecordAuxSelected, CGUIRecordingManager::kAux};
constexpr SourceItem kMicItem{u"mic", kRecordMicSelected, CGUIRecordingManager::kMic};
constexpr SourceItem kChannelItems[] = {
    {u"channel 1", kRecordAux1Selected, CGUIRecordingManager::kChannel1},
    {u"channel 2", kRecordAux2Selected, CGUIRecordingManager::kChannel2},
    {u"channel 3", kRecordAux3Selected, CGUIRecordingManager::kChannel3},
    {u"channel 4", kRecordAux4Selected, CGUIRecordingManager::kChannel4},
};

// The controller mode index, counted from kConnectedMode.
constexpr int32_t kVCI300 = kVCI300Mode - kConnectedMode;
constexpr int32_t kNS7 = kNumarkNS7Mode - kConnectedMode;
constexpr int32_t kAHDX = kAHDXMode - kConnectedMode;
constexpr int32_t kDDJS1 = kDDJS1Mode - kConnectedMode;
constexpr int32_t kNS6 = kNS6Mode - kConnectedMode;
constexpr int32_t kTwitch = kNovationTwitchMode - kConnectedMode;

intptr_t Arg(const void* p) { return reinterpret_cast<intptr_t>(p); }

// Gives -1 when there is no layout manager to ask.
int32_t ControllerMode() { return gLayoutManager ? gLayoutManager->GetControllerMode() : -1; }

// Both arrays share the one N, so a name without its value, or the reverse, does not compile.
template <class T, size_t N>
std::unique_ptr<T> Made(const std::u16string_view (&names)[N], const std::u16string_view (&values)[N]) {
    return std::make_unique<T>(static_cast<int32_t>(N), names, values);
}

}  // namespace

CGUIRecordingManager::CGUIRecordingManager() {
    // NeedsRedraw answers more than the redraw flag.
    mOwnRedrawRule = true;
    SetName(u"Recording Manager");
    {
        const std::u16string_view names[] = {u"id", u"bitmap", u"background", u"tooltip"};
        const std::u16string_view values[] = {u"Record Source Menu Image", u"iRecord_SourceMenu.png",
                                              u"kRGBTransparent", u"Record source"};
        mSourceMenuImage = Made<CGUIImage>(names, values);
    }
    {
        const std::u16string_view names[] = {u"id",         u"event",     u"message_color", u"background",
                                             u"halign",     u"padding",   u"min_width",     u"min_height",
                                             u"tooltip"};
        const std::u16string_view values[] = {u"Audio Record Source", u"kRecordInputSelectMenuHelper",
                                              u"kRGBUnselectedText",   u"kRGBInfoDisplay",
                                              u"CENTER",              u"4",
                                              u"56",                  u"22",
                                              u"Record source"};
        mSourceBox = Made<CGUIMessageBox>(names, values);
    }
    {
        const std::u16string_view names[] = {u"id", u"event", u"one_only"};
        const std::u16string_view values[] = {u"Record Input Select Menu", u"kRecordInputSelectMenu", u"true"};
        mSourceMenu = Made<CGUIPopupMenu>(names, values);
    }
    // The time display is made from its digit bitmap, so its name and its attribute are set
    // afterwards instead of going through Made.
    mTime = std::make_unique<CGUIDisplayTime>(u"DigitsMed.png");
    mTime->SetName(u"Mic Display Time");
    {
        const std::u16string_view names[] = {u"text_bkcolor"};
        const std::u16string_view values[] = {u"kRGBInfoDisplay"};
        // The count is written by hand here and has to match the length of the two arrays above.
        mTime->ApplyXmlAttributes(1, names, values);
    }
    mTime->mFormat = CGUIDisplayTime::kTenths;
    {
        const std::u16string_view names[] = {u"id", u"bitmap_off", u"bitmap_on", u"background", u"event", u"tooltip"};
        const std::u16string_view values[] = {u"Audio Save Button", u"bRecord_Save_OFF.png", u"bRecord_Save_ON.png",
                                              u"kRGBTransparent",   u"kSaveAudioRecording",  u"Save the recording"};
        mSaveButton = Made<CGUIButton>(names, values);
    }
    {
        const std::u16string_view names[] = {u"id",          u"min_width",         u"min_height",
                                             u"border",      u"font",              u"text_color",
                                             u"selected_text", u"selected_background", u"background",
                                             u"focus_background", u"save_on_exit",  u"tooltip"};
        const std::u16string_view values[] = {u"Mic Save Box",     u"160",
                                              u"22",               u"none",
                                              u"font_1_header",    u"kRGBText",
                                              u"kRGBFocusSelectedText", u"kRGBFocusSelectedBG",
                                              u"kRGBSearchFieldBackground", u"kRGBSearchFieldBackground",
                                              u"false",            u"Name of the saved recording"};
        mNameBox = Made<CGUIEditBox>(names, values);
        // The text of this box becomes a file name in Save, so characters refused for file names
        // are kept out while typing.
        mNameBox->SetRefusedCharacters(CGUIEditBox::kFileNameCharactersRefused);
        // This is the full width, from which KeepClearOfVideoButton works out how far to narrow
        // the box and to which it returns.
        mNameBoxWidth = mNameBox->GetRect().right - mNameBox->GetRect().left;
        if (gKeyboardFocusManager) gKeyboardFocusManager->AddKeyboardFocusItem(mNameBox.get(), true);
    }
    {
        const std::u16string_view names[] = {u"id", u"bitmap_off", u"bitmap_on", u"background", u"event", u"tooltip"};
        const std::u16string_view values[] = {u"Audio Record Button", u"bRecord_Record_OFF.png",
                                              u"bRecord_Record_ON.png", u"kRGBTransparent",
                                              u"kToggleAudioRecord",   u"Record the mix"};
        mRecordButton = Made<CGUIButton>(names, values);
    }
    {
        const std::u16string_view names[] = {u"id", u"message_color", u"background", u"padding", u"min_height",
                                             u"font", u"tooltip"};
        const std::u16string_view values[] = {u"Recording Needs Device Note", u"kRGBUnselectedText",
                                              u"kRGBSubPanelBackground", u"4", u"22", u"font_1_header",
                                              u"Only a controller's mix can be recorded"};
        mNeedsDeviceNote = Made<CGUIMessageBox>(names, values);
        mNeedsDeviceNote->SetText(kNeedsDeviceNote);
        // Shown while no controller's audio device is connected (Tick).
        mNeedsDeviceNote->SetTakesUpSpace(false);
        mNeedsDeviceNote->SetVisible(false);
    }
    const std::u16string_view meterNames[] = {u"Recording Meter A", u"Recording Meter B"};
    for (int32_t i = 0; i < 2; ++i) {
        const std::u16string_view names[] = {u"id", u"horizontal", u"size", u"background", u"min_width", u"min_height"};
        const std::u16string_view values[] = {meterNames[i], u"true", u"8", u"kRGBTransparent", u"64", u"9"};
        mMeters[i] = Made<CGUILevelMeter>(names, values);
        // Shown only while its deck is empty.
        mMeters[i]->SetTakesUpSpace(false);
        mMeters[i]->SetVisible(false);
    }

    // Left to right: the recording, its time and meters, the source, then the save.
    AddOwnChild(mRecordButton.get());
    AddOwnChild(mTime.get());
    AddOwnChild(mMeters[0].get());
    AddOwnChild(mMeters[1].get());
    AddOwnChild(mSourceBox.get());
    AddOwnChild(mSourceMenuImage.get());
    AddOwnChild(mNameBox.get());
    AddOwnChild(mSaveButton.get());
    // The source menu is left out of the children: it is a pop-up that OnMessage opens under the
    // source box, so it takes no place in the row.
    AddOwnChild(mNeedsDeviceNote.get());

    // Registration and subscription come last, when each element exists, so that a message
    // arriving from here on finds the panel complete.
    RegisterElements();
    for (int32_t id : kMessages) SubscribeInternalMessage(id, this);
}

// Registered elements can be looked up by name through the layout manager. Without a manager the
// panel still works, but its elements cannot be found that way.
void CGUIRecordingManager::RegisterElements() {
    if (!gLayoutManager) return;
    for (CGUIElement* element :
         {static_cast<CGUIElement*>(this), static_cast<CGUIElement*>(mSourceMenuImage.get()),
          static_cast<CGUIElement*>(mSourceBox.get()), static_cast<CGUIElement*>(mSourceMenu.get()),
          static_cast<CGUIElement*>(mTime.get()), static_cast<CGUIElement*>(mSaveButton.get()),
          static_cast<CGUIElement*>(mNameBox.get()), static_cast<CGUIElement*>(mRecordButton.get()),
          static_cast<CGUIElement*>(mMeters[0].get()), static_cast<CGUIElement*>(mMeters[1].get()),
          static_cast<CGUIElement*>(mNeedsDeviceNote.get())})
        gLayoutManager->RegisterElement(element);
}

CGUIRecordingManager::~CGUIRecordingManager() {
    // Unsubscribing comes first, so that no later message reaches a panel that is being taken
    // apart.
    for (int32_t id : kMessages) UnsubscribeInternalMessage(id, this);
    if (gLayoutManager) {
        // An element is unregistered only if its name still leads to it. When another element has
        // since been registered under the same name, that newer entry is left in place.
        for (CGUIElement* element :
             {static_cast<CGUIElement*>(mSourceMenuImage.get()), static_cast<CGUIElement*>(mSourceBox.get()),
              static_cast<CGUIElement*>(mSourceMenu.get()), static_cast<CGUIElement*>(mTime.get()),
              static_cast<CGUIElement*>(mSaveButton.get()), static_cast<CGUIElement*>(mNameBox.get()),
              static_cast<CGUIElement*>(mRecordButton.get()), static_cast<CGUIElement*>(mMeters[0].get()),
              static_cast<CGUIElement*>(mMeters[1].get()), static_cast<CGUIElement*>(mNeedsDeviceNote.get())})
            if (gLayoutManager->FindElement(element->GetName() ? element->GetName() : u"") == element)
                gLayoutManager->UnregisterElement(element);
    }
    // The children are the panel's own: the container lets go of them without deleting them.
    RemoveAllChildren();
}

void CGUIRecordingManager::AddOwnChild(CGUIElement* element) { AddChild(element); }

// Takes the present width of the name box as its full width. Call it only while the box has its
// full width: after KeepClearOfVideoButton has narrowed it from 160 to 130, a call would make 130
// the new full width and the box would not grow back.
void CGUIRecordingManager::RecordNameBoxWidth() {
    if (mNameBox) mNameBoxWidth = mNameBox->GetRect().right - mNameBox->GetRect().left;
}

// ---- Record sources ----

void CGUIRecordingManager::ApplyRecordSource() {
    // Both the menu and the recorder are needed, so a call made before the recorder is set does
    // nothing.
    if (!gScratch || !mSourceMenu || !mSourceBox || !mRecorder) return;
    const int32_t mode = ControllerMode();
    const bool listed = mode == kVCI300 || mode == kNS7 || mode == kAHDX || mode == kDDJS1 || mode == kNS6 ||
                        mode == kTwitch;
    // For a controller model outside the list the recorder, the source box and the mixer are left
    // as they are.
    if (!listed) {
        SetNeedsRedraw(true);
        return;
    }
    // The box falls back to "mix" first, and the ticked item's text replaces it further down if
    // there is one.
    mSourceBox->SetText(u"mix");
    const auto ticked = [this](const SourceItem& item) { return mSourceMenu->IsItemChecked(item.text); };
    const SourceItem* chosen = nullptr;
    int32_t source = kMix;
    // Takes the first ticked item in the order given, so that order decides if more than one is
    // ticked. When none is ticked, chosen stays null and source keeps its starting value, kMix.
    const auto tryItems = [&](std::initializer_list<const SourceItem*> items) {
        for (const SourceItem* item : items) {
            if (!ticked(*item)) continue;
            chosen = item;
            source = item->source;
            return;
        }
    };
    // Says whether the recorder is given a source at all. The models differ in what happens when
    // nothing is ticked, so each branch sets it.
    bool applies = false;
    if (mode == kVCI300) {
        tryItems({&kMixItem, &kMicItem, &kAuxItem});
        // With nothing ticked the recorder keeps the source it had.
        applies = chosen != nullptr;
    } else if (mode == kNS7 || mode == kDDJS1 || mode == kTwitch) {
        tryItems({&kMixItem, &kAuxItem});
        applies = chosen != nullptr;
    } else if (mode == kAHDX) {
        tryItems({&kMixItem, &kAuxItem, &kChannelItems[0], &kChannelItems[1], &kChannelItems[2], &kChannelItems[3]});
        // This model sets the recorder in either case: with nothing ticked, source is still kMix
        // and that is what is applied.
        applies = true;
    } else if (mode == kNS6) {
        if (ticked(kMixItem)) chosen = &kMixItem;
        // The source is kAux here whether or not the mix item is ticked; the tick decides only the
        // broadcast and the text in the box.
        source = kAux;
        applies = true;
    }
    if (chosen) {
        BroadcastMessage(chosen->message, 1, Arg(this));
        mSourceBox->SetText(chosen->text);
    }
    // The bit depth code travels with the source, which is why the bit depth menu also ends in
    // this method. For example, a ticked "aux" with code 2 calls SetRecordSource(2, kAux).
    if (applies) mRecorder->SetRecordSource(mBitDepthCode, source);
    // The mixer is called after the recorder has been given its source, so that a refresh which
    // reads the recorder finds the new one.
    if (gNativeMixer) gNativeMixer->RefreshRecordSourceTaps();
    SetNeedsRedraw(true);
}

void CGUIRecordingManager::RebuildRecordSourceMenu() {
    // Nothing is cleared unless the refill can follow, so an early call leaves the menu as it was.
    if (!mSourceMenu || !gScratch) return;
    mSourceMenu->RemoveAllItems();
    mSourceMenu->SetOneOnly(true);
    const int32_t mode = ControllerMode();
    // These lists set the order of the items in the menu. ApplyRecordSource has its own lists for
    // the same models, so an item added here has to be added there too, or ticking it would have
    // no effect.
    static const SourceItem* const kVCI300Items[] = {&kMixItem, &kAuxItem, &kMicItem};
    static const SourceItem* const kTwoItems[] = {&kMixItem, &kAuxItem};
    static const SourceItem* const kAHDXItems[] = {&kMixItem,         &kAuxItem,         &kChannelItems[0],
                                                   &kChannelItems[1], &kChannelItems[2], &kChannelItems[3]};
    static const SourceItem* const kNS6Items[] = {&kMixItem};
    const SourceItem* const* first = nullptr;
    size_t count = 0;
    if (mode == kVCI300) {
        first = kVCI300Items;
        count = std::size(kVCI300Items);
    } else if (mode == kNS7 || mode == kTwitch || mode == kDDJS1) {
        first = kTwoItems;
        count = std::size(kTwoItems);
    } else if (mode == kAHDX) {
        first = kAHDXItems;
        count = std::size(kAHDXItems);
    } else if (mode == kNS6) {
        first = kNS6Items;
        count = std::size(kNS6Items);
    }
    // The flag is true for the first item only, and each list starts with "mix". A model with no
    // list has a count of 0, which leaves the menu empty.
    for (size_t i = 0; i < count; ++i) mSourceMenu->AddItem(first[i]->text, i == 0);
    // This panel is subscribed to the message, so it comes back through OnMessage to
    // ApplyRecordSource and the rebuilt menu's choice reaches the recorder.
    BroadcastMessage(kRecordInputSelectMenu, 0, Arg(mSourceMenu.get()));
}

// ---- Recording and saving ----

void CGUIRecordingManager::ToggleRecording() {
    if (!mRecorder || !mRecordButton) return;
    // The button has already taken its new state by now: on asks for a recording, off asks for a
    // stop.
    const bool want = mRecordButton->IsOn();
    // When both agree there is nothing to do, so a repeated message neither restarts nor stops a
    // recording, and the focus stays where it is.
    if (mRecorder->IsRecording() == want) return;
    if (!want) {
        mRecorder->StopRecording();
    } else if (gAudioOffline.load()) {
        // Only a controller's audio device feeds the recorder: a recording started now would stay
        // empty.
        PostStatusText(kNeedsDeviceText, true, kRefusedStartMs, 0.0f);
        // The button was switched on before the attempt, so it has to be put back or it would show
        // a recording that is not running.
        mRecordButton->SetOn(false);
    } else if (const char16_t* why = StartFailureText(mRecorder->StartRecording())) {
        PostStatusText(why, true, kRefusedStartMs, 0.0f);
        mRecordButton->SetOn(false);
    }
    // The keyboard goes to the name box after a start, a stop or a refused start alike, so that a
    // name can be typed at once.
    if (gKeyboardFocusManager && mNameBox) gKeyboardFocusManager->FocusElement(mNameBox.get());
    SetNeedsRedraw(true);
}

void CGUIRecordingManager::Save() {
    if (!mNameBox || !mRecorder) return;
    std::u16string name = mNameBox->Text();
    // A generated name stands in for an empty box. It can come back empty as well, and the save
    // below is then skipped.
    if (name.empty()) name = mRecorder->MakeRecordingName();
    // A running recording is stopped before its size is read and its file is saved, so that both
    // see the finished data. The button is switched off here because ToggleRecording plays no part
    // in this stop.
    if (mRecorder->IsRecording()) {
        mRecorder->StopRecording();
        if (mRecordButton) mRecordButton->SetOn(false);
    }
    // Read before the save, so that it describes the recording as it stood. It only picks the
    // warning: the save is tried even when it is true.
    const bool nothingRecorded = mRecorder->GetDataBytes() == 0;
    CSongInfo* song = name.empty() ? nullptr : mRecorder->SaveRecordingFile(name.c_str());
    if (song) {
        mNameBox->SetText(u"");
        mNameBox->SetNeedsRedraw(true);
        // Passes the saved song's pointer as the first argument, so that a listener can find the
        // track. The box was cleared above so that the next recording does not start with a used
        // name.
        BroadcastMessage(kLocateTrackInRecordings, Arg(song), Arg(this));
    } else {
        // The name stays in the box for another try.
        const std::u16string why = nothingRecorded ? u"Warning: Nothing was saved: there is no recording to save."
                                   : name.empty()  ? u"Warning: Nothing was saved: no free recording name is left."
                                                   : u"Warning: Nothing was saved: a recording of that name exists or "
                                                     u"the name cannot be used.";
        PostStatusText(why.c_str(), true, kStatusMs, 0.0f);
    }
    // The button is released on success and on failure alike, ready for another press.
    if (mSaveButton) mSaveButton->SetOn(false);
}

// Shows a deck's recording meter when the deck becomes empty and hides it when a song is loaded.
// Deck 0 uses the first meter and any other value the second: if deck 1 is emptied, meter B is
// shown and kDisplayRecordingMeterB goes out with 1; loading a song sends it with 0.
void CGUIRecordingManager::OnDeckSong(int32_t deck) {
    CGUILevelMeter* meter = mMeters[deck != 0 ? 1 : 0].get();
    if (!meter) return;
    const int32_t message = deck != 0 ? kDisplayRecordingMeterB : kDisplayRecordingMeterA;
    // A missing deck manager counts as an empty deck.
    const bool empty = !gDeckManager || !gDeckManager->GetSong(deck);
    const bool standalone = gStandalonePlayer && gStandalonePlayer->IsRunning();
    // While the stand-alone player runs, an empty deck does not bring its meter up, but a meter
    // already showing stays. The visibility tests keep the broadcast to real changes, so a second
    // song on a loaded deck sends nothing.
    if (empty && !meter->IsVisible() && !standalone) {
        BroadcastMessage(message, 1, Arg(this));
        // Visibility and space are switched together, otherwise a hidden meter would leave a gap
        // in the row or a visible one would have no room.
        meter->SetTakesUpSpace(true);
        meter->SetVisible(true);
    } else if (!empty && meter->IsVisible()) {
        BroadcastMessage(message, 0, Arg(this));
        meter->SetVisible(false);
        meter->SetTakesUpSpace(false);
    }
}

// ---- Element ----

void CGUIRecordingManager::SetFocused(bool focused) {
    // The name box is not passed the state, since it gets its focus from the keyboard focus
    // manager; kChangedFocus brings its state back into mFocused.
    mFocused = focused;
    if (mRecordButton) mRecordButton->SetFocused(focused);
    if (mSaveButton) mSaveButton->SetFocused(focused);
}

bool CGUIRecordingManager::IsFocused() { return mFocused; }

void CGUIRecordingManager::Draw() {
    // The background stops 8 pixels short of each side. A panel 16 pixels wide or less has nothing
    // left between the margins, and the test below skips the fill.
    const CBigRect inner(mRect.top, mRect.bottom, mRect.left + 8, mRect.right - 8);
    if (inner.right > inner.left) FillRectWithColour(inner, GetThemeColor(kRGBSubPanelBackground));
    // First and Next share a position kept in the list itself, so nothing called from this loop
    // may walk the same list, or children would be skipped or drawn twice.
    for (void* item = GetChildren().First(); item; item = GetChildren().Next()) {
        auto* child = static_cast<CGUIElement*>(item);
        if (!child->IsVisible()) continue;
        child->Draw();
    }
    // Cleared after the children are drawn, so a request made on the panel during this pass is
    // cleared with it.
    SetRedrawFlag(false);
}

// One child asking is enough, since Draw paints the whole panel. Leaving the walk early does no
// harm because each walk starts again with First.
bool CGUIRecordingManager::NeedsRedraw() {
    for (void* item = GetChildren().First(); item; item = GetChildren().Next())
        if (static_cast<CGUIElement*>(item)->NeedsRedraw()) return true;
    return RedrawFlag();
}

void CGUIRecordingManager::DetachFromContainer(CGUILayoutContainer* container) {
    mLevelShownOnce = false;
    CGUIHorizontalFlowContainer::DetachFromContainer(container);
}

// Narrows the name box when the row would run into the video button, and gives it back its full
// width once that button is hidden or gone. Tick calls it, so it follows the button without a
// message.
void CGUIRecordingManager::KeepClearOfVideoButton() {
    if (!mNameBox || mNameBoxWidth <= 0) return;
    CGUIElement* video = gLayoutManager ? gLayoutManager->FindElement(u"Video Button") : nullptr;
    const int32_t current = mNameBox->GetRect().right - mNameBox->GetRect().left;
    int32_t wanted = mNameBoxWidth;
    if (video && video->IsVisible()) {
        // The width already cut is added back, which gives the right edge the panel would have
        // with a full-width box. Say the full width is 160, that edge plus the gap is 530 and the
        // button starts at 500: d is 30 and the box becomes 130. Once the panel has shrunk by the
        // same 30, the sum is 530 again, so 130 is wanted again and nothing changes.
        const int32_t clear = mRect.right + (mNameBoxWidth - current) + kVideoButtonGap;
        const int32_t d = clear - video->GetRect().left;
        if (d > 0 && d < current) wanted = mNameBoxWidth - d;
    }
    // Only a real change resizes the box and marks the layout, otherwise each tick would lay the
    // row out again.
    if (wanted != current) {
        mNameBox->SetSize(wanted, mNameBox->GetRect().bottom - mNameBox->GetRect().top);
        MarkLayoutDirty(true);
    }
}

void CGUIRecordingManager::ShowNeedsDeviceNote(bool show) {
    // Tick calls this each time with the current state, so the early return keeps the layout from
    // being marked when nothing has changed.
    if (!mNeedsDeviceNote || mNeedsDeviceNote->IsVisible() == show) return;
    mNeedsDeviceNote->SetVisible(show);
    mNeedsDeviceNote->SetTakesUpSpace(show);
    MarkLayoutDirty(true);
}

void CGUIRecordingManager::Tick() {
    if (mRecorder) {
        float levels[3] = {};
        // Only the returned flag is used: the three levels are fetched because the call needs
        // somewhere to put them.
        if (mRecorder->TakeMeterLevels(&levels[0], &levels[1], &levels[2])) {
            // The meters fall back to rest while the recorder gives levels of its own.
            for (auto& meter : mMeters)
                if (meter) meter->SetOwnerLevel(CGUILevelMeter::kSilence);
            mLevelShownOnce = true;
        }
        if (mTime) {
            // A float holds whole milliseconds exactly up to 16,777,216, about 4.6 hours. Beyond
            // that the value moves in steps of 2 ms, still far below the tenths that are shown.
            const float length = static_cast<float>(mRecorder->GetRecordedMs());
            // The display is redrawn only when the length has moved, so it costs nothing while no
            // recording runs.
            if (length != mShownTime) {
                mShownTime = length;
                mTime->mTime = length;
                mTime->SetNeedsRedraw(true);
            }
        }
    }
    // Asked on each tick because the audio device can come and go while the panel is open.
    ShowNeedsDeviceNote(gAudioOffline.load());
    KeepClearOfVideoButton();
    // The children tick last, so they already see the levels, the time and the visibility set
    // above.
    CGUIHorizontalFlowContainer::TickChildren();
}

// A case that returns true ends the handling here, while one that breaks also passes the message
// on to the base container.
bool CGUIRecordingManager::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    CGUIElement* nameBox = mNameBox.get();
    switch (id) {
    case kEditBoxReturn:
        // Other edit boxes send the same message, so the sender is compared with the panel's own
        // box and the rest go to the base.
        if (p != Arg(nameBox)) break;
        // Return in the name box takes the same path as the save button: the message comes back to
        // this method and calls Save.
        BroadcastMessage(kSaveAudioRecording, 0, Arg(this));
        return true;
    case kEditBoxEscape:
        if (p != Arg(nameBox)) break;
        // The focus moves on only if the box still holds it, so that a late Escape does not take
        // it from another element.
        if (gKeyboardFocusManager && gKeyboardFocusManager->GetKeyboardFocusElement() == nameBox)
            gKeyboardFocusManager->MoveFocus(true);
        return true;
    case kChangedFocus:
        if (p != Arg(nameBox)) break;
        // Editing in the name box counts as focus for the whole panel.
        mFocused = mNameBox->IsEditing();
        // The panel is painted at once, without waiting for its next redraw. That needs a canvas
        // and a place in a container, and the dirty rectangle afterwards marks the area as
        // changed.
        if (IsVisible() && IsAttached() && HasCanvas()) {
            BeginDrawToTarget();
            Draw();
            EndDrawToTarget();
            AddDirtyRect(mRect);
        }
        return true;
    case kChangedSongDeck:
        OnDeckSong(static_cast<int32_t>(p));
        return true;
    case kStartedRecording:
        // The focus goes to the panel itself, and the button is switched on here so that it also
        // follows a start made elsewhere.
        if (gKeyboardFocusManager) gKeyboardFocusManager->FocusElement(this);
        if (mRecordButton) mRecordButton->SetOn(true);
        return true;
    case kStoppedRecording:
        if (mRecordButton) {
            // Blinking is ended as well as the on state, so that the button comes to rest however
            // the recording stopped.
            mRecordButton->SetBlinking(false);
            mRecordButton->SetOn(false);
        }
        return true;
    case kToggleAudioRecord:
        // The key and the recorder's own stop send it without the button: the button follows.
        if (mRecordButton && q != Arg(mRecordButton.get()) && mRecorder)
            mRecordButton->SetOn(!mRecorder->IsRecording());
        // The button now holds the wish whoever sent the message. If a key sends it during a
        // recording, the button has just been set to off, so ToggleRecording sees off against a
        // running recorder and stops it.
        ToggleRecording();
        break;
    case kMicRecordGainChanged:
        // The panel makes no microphone gain knob; a layout that wants one attaches it.
        break;
    case kSaveAudioRecording:
        Save();
        break;
    case kRecordInputSelectMenuHelper:
        if (mSourceMenu && mSourceBox) {
            const CBigRect box = mSourceBox->GetRect();
            // The left and bottom edges of the box place the menu directly under it.
            mSourceMenu->OpenAt(box.left, box.bottom);
        }
        break;
    // This menu is not made by the panel, so it is looked up by name. If it is missing or of
    // another type the cast gives null and the code in use is kept. Index 1 gives code 2, and any
    // other index, or none ticked, gives 1.
    case kRecordBitDepthMenu:
        if (auto* menu = gLayoutManager ? dynamic_cast<CGUIPopupMenu*>(gLayoutManager->FindElement(u"Record Bit Depth"))
                                        : nullptr)
            mBitDepthCode = menu->GetCheckedIndex() == 1 ? 2 : 1;
        ApplyRecordSource();
        break;
    case kRecordFormatMenu:
        if (auto* menu = gLayoutManager ? dynamic_cast<CGUIPopupMenu*>(gLayoutManager->FindElement(u"Record Format"))
                                        : nullptr) {
            // The codes count from 1 and the menu from 0, so the first entry gives 1 and the
            // second 2.
            mFormatCode = menu->GetCheckedIndex() + 1;
            // The recorder gets the format straight away, and mFormatCode keeps it even when no
            // recorder is set yet.
            if (mRecorder) mRecorder->mFormat.store(mFormatCode);
        }
        ApplyRecordSource();
        break;
    case kRecordInputSelectMenu:
        ApplyRecordSource();
        break;
    default:
        break;
    }
    // Messages that were handled with a break, or that are unknown here, still reach the
    // container, whose answer is returned.
    return CGUIHorizontalFlowContainer::OnMessage(id, p, q);
}
