/*
 * Shows and edits one cue point of a deck's song. The row keeps no copy of the cue: a bus message
 * mostly just marks it for redraw, and Draw reads the cue afresh from the song, so what is painted
 * follows the record. The attributes must be parsed before the subscriptions and the children are
 * made, as the deck, the number and the tooltip feed both. A cue point offset decides whether the
 * row is visible, and a pick in the colour picker comes back as a bus message that writes the
 * colour into the song.
 */
#include "gui/deck/GUIMarker.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/LayoutManager.h"
#include "gui/deck/GUIDisplayDigits.h"
#include "gui/deck/GUIDisplayTime.h"
#include "gui/panels/GUIColorPicker.h"
#include "media/SongInfo.h"
#include "media/SongMarker.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The constructor and the destructor both walk this one list, so each message joined is also left.
constexpr int32_t kBusMessages[] = {kUnifiedCuesAndLoopsMode, kSongMarkerChanged, kChangedSongDeck, kUpdateColors};

// The picker's swatches, row by row, three to a row: the hue turns in steps of 20 degrees.
constexpr uint32_t kPalette[CGUIMarker::kPickerRows][CGUIColorPicker::kColumns] = {
    {0xCC0000, 0xCC4400, 0xCC8800}, {0xCCCC00, 0x88CC00, 0x44CC00}, {0x00CC00, 0x00CC44, 0x00CC88},
    {0x00CCCC, 0x0088CC, 0x0044CC}, {0x0000CC, 0x4400CC, 0x8800CC}, {0xCC00CC, 0xCC0088, 0xCC0044}};

constexpr int32_t kNumberBoxSize = 18;
constexpr int32_t kTimeWidth = 51;
constexpr int32_t kTimeHeight = 18;

constexpr const char16_t* kPlayOff = u"bCuePoint_Play_OFF.png";
constexpr const char16_t* kPlayOn = u"bCuePoint_Play_ON.png";
constexpr const char16_t* kPlayDisabled = u"bCuePoint_Play_DISABLED.png";

// The add/delete button: its output lights it (delete while the cue is set), but without a song on
// the deck it stays disabled, whatever the output says.
class CAddDeleteButton : public CGUIButton {
public:
    using CGUIButton::CGUIButton;
    // The base class applies the output first, so that the song check after it has the last word.
    void OnOutputValue(UserIO_MessageData* message) override {
        CGUIButton::OnOutputValue(message);
        if (!GetSong() && !IsDisabled()) SetDisabled(true);
    }
};

}  // namespace

CGUIMarker::CGUIMarker(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
    // Inside a constructor this call runs this class's own version, even for a derived object.
    ApplyXmlAttributes(count, names, values);
    for (int32_t id : kBusMessages) SubscribeInternalMessage(id, this);
    SubscribeUserIOOutput(kCuePointOffset, this, mDeckId, mDeckSet);
    mEmptyColor = GetThemeColor(kRGBButton);
    BuildChildren();
    // Must follow BuildChildren, as it hides the children too. mShown starts true, so rows 0 to 4
    // return at once, while row 7 fails 7 < 0 + 5 and is hidden.
    ShowForOffset(0);
}

CGUIMarker::~CGUIMarker() {
    for (int32_t id : kBusMessages) UnsubscribeInternalMessage(id, this);
    UnsubscribeUserIOOutputEverywhere(kCuePointOffset, this);
}

void CGUIMarker::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                    const std::u16string_view* values) {
    ParseLayoutAttributes(count, names, values);
    CGUIHorizontalFlowContainer::ApplyXmlAttributes(count, names, values);
    for (int32_t i = 0; i < count; ++i) {
        // The number is kept as text and as a value: the buttons take it as a text attribute, the
        // cue lookup needs the integer. The text is copied, since a view need not outlive the
        // call.
        if (names[i] == u"number") {
            mNumberText.assign(values[i]);
            mNumber = ParseDecimal(values[i]);
        } else if (names[i] == u"deck_set") {
            mDeckSetText.assign(values[i]);
        }
    }
}

CGUIButton* CGUIMarker::MakeButton(const char16_t* off, const char16_t* on, const char16_t* disabled,
                                   const char16_t* event, bool needsSong) {
    // The attribute list holds views only, so this string has to live until the button has been
    // constructed.
    const std::u16string deck = WideFromLatin1(std::to_string(mDeckId));
    std::vector<std::u16string_view> names = {u"bitmap_off", u"bitmap_on", u"bitmap_disabled", u"background",
                                              u"deck_id"};
    std::vector<std::u16string_view> values = {off, on, disabled, u"kRGBPanelBackground", deck};
    if (!mDeckSetText.empty()) {
        // Names and values are matched by index: each push on one list needs its partner on the
        // other, and the count is taken after the last push.
        names.push_back(u"deck_set");
        values.push_back(mDeckSetText);
    }
    if (event) {
        // One control name serves as both event and output, so the button is lit by the same
        // control that it sends.
        for (std::u16string_view name : {u"userio_event", u"userio_output"}) {
            names.push_back(name);
            values.push_back(event);
        }
        names.push_back(u"userio_property");
        values.push_back(mNumberText);
    }
    const auto count = static_cast<int32_t>(names.size());
    CGUIButton* button = needsSong ? new CAddDeleteButton(count, names.data(), values.data())
                                   : new CGUIButton(count, names.data(), values.data());
    button->mToolTip = mToolTip;
    AddChild(button);
    return button;
}

void CGUIMarker::BuildChildren() {
    mNumberBox = new CGUIDisplayDigits();
    mNumberBox->SetBounds(0, 0, kNumberBoxSize, kNumberBoxSize);
    mNumberBox->mInteger = true;
    // Cue numbers count from 0 but are shown from 1: number 0 reads "1".
    mNumberBox->SetValue(mNumber + 1);
    mNumberBox->mInnerThemeRow = kRGBButton;
    mNumberBox->mOuterThemeRow = kRGBButton;
    mNumberBox->mTextThemeRow = kRGBText;
    // Sent by hand once the three theme rows are set, so that the box handles the colour update
    // with those rows in place.
    mNumberBox->OnMessage(kUpdateColors, 0, 0);
    mNumberBox->mToolTip = mToolTip;
    AddChild(mNumberBox);

    mPlayButton = MakeButton(kPlayOff, kPlayOn, kPlayDisabled, u"kCuePointOffline");
    // The swatch only frames the cue's colour: it takes no press of its own.
    mSwatch = MakeButton(kPlayOff, kPlayOn, kPlayDisabled, nullptr);
    mSwatch->SetDisabled(true);

    mTimeDisplay = new CGUIDisplayTime(u"DigitsMed.png");
    // Both strings are named locals because timeValues only views them while the attributes are
    // applied.
    const std::u16string width = WideFromLatin1(std::to_string(kTimeWidth));
    const std::u16string height = WideFromLatin1(std::to_string(kTimeHeight));
    const std::u16string_view timeNames[] = {u"min_width", u"min_height", u"text_bkcolor"};
    const std::u16string_view timeValues[] = {width, height, u"kRGBButton"};
    mTimeDisplay->ApplyXmlAttributes(3, timeNames, timeValues);
    mTimeDisplay->SetResizable(false, false);
    mTimeDisplay->mFormat = CGUIDisplayTime::kTenths;
    // Stays hidden until Draw finds a set cue.
    mTimeDisplay->mShown = false;
    // The fill and the digits' tint follow the background row from the start.
    mTimeDisplay->OnMessage(kUpdateColors, 0, 0);
    mTimeDisplay->mToolTip = mToolTip;
    AddChild(mTimeDisplay);

    // The lit image is the delete picture, so the output alone switches the button's face between
    // add and delete.
    mAddDeleteButton = MakeButton(u"bCuePoint_Add_OFF.png", u"bCuePoint_Delete_OFF.png",
                                  u"bCuePoint_Add_DISABLED.png", u"kCuePointDeleteOffline", true);

    mPicker = std::make_unique<CGUIColorPicker>(kPickerRows);
    for (int32_t row = 0; row < kPickerRows; ++row)
        for (int32_t column = 0; column < CGUIColorPicker::kColumns; ++column)
            mPicker->SetCellColor(row, column, kPalette[row][column]);
    // The picker reports with the same message id that announces any marker change; OnMessage
    // tells its own picker's report apart by the second argument.
    mPicker->SetPickMessage(kSongMarkerChanged);
    mPicker->mToolTip = mToolTip;
}

void CGUIMarker::ShowForOffset(int32_t offset) {
    // Offset 3 shows rows 3 to 7; row 8 fails 8 < 3 + 5.
    const bool shown = offset <= mNumber && mNumber < offset + kShownRows;
    // Without a change nothing is laid out again, however often the same offset arrives.
    if (shown == mShown) return;
    mShown = shown;
    SetVisible(shown);
    // The children are tasks of their own: hidden with the row, none of them draws itself where the
    // row last stood.
    for (CGUIElement* child : CurrentChildren()) child->SetVisible(shown);
    // A row is its own layout container: its container lays out the rows again.
    mTakesUpSpace = shown;
    // There is no parent yet when the constructor makes its own call.
    if (CGUILayoutContainer* parent = GetParent()) parent->NotifyParent(true);
    RequestRedraw();
}

void CGUIMarker::OnOutputValue(UserIO_MessageData* message) {
    // A null message and outputs of other controls are ignored.
    if (!message || message->userio_event != kCuePointOffset) return;
    ShowForOffset(message->GetInt());
}

void CGUIMarker::RequestRedraw() {
    SetRedrawFlag(true);
    if (!IsActive()) CTask::Activate();
}

// On false both results keep the values the caller gave them. A negative start marks a cue that is
// not set. The record is used only while the guard holds the lock, so values leave this method,
// never the pointer.
bool CGUIMarker::ReadCue(CSongInfo* song, int32_t& start, uint32_t& colour) const {
    if (!song || mNumber < 0) return false;
    CSongMarkerGuard guard(song);
    const CSongMarker* cue = song->GetCueRecord(mNumber);
    if (!cue || cue->mStart < 0) return false;
    start = cue->mStart;
    // Keeps the low 24 bits: 0xFFCC4400 becomes 0xCC4400.
    colour = static_cast<uint32_t>(cue->mColour) & 0xFFFFFFu;
    return true;
}

void CGUIMarker::Recolor() {
    CSongInfo* song = GetSong();
    if (!song || mNumber < 0) return;
    {
        // The inner block ends the lock before the tag write is queued and the change is
        // announced, so neither runs with it held. The cue is checked again here because it may
        // have been deleted since the picker opened.
        CSongMarkerGuard guard(song);
        CSongMarker* cue = song->GetCueRecord(mNumber);
        if (!cue || cue->mStart < 0) return;
        cue->mColour = static_cast<int32_t>(mPicker->GetPickedColor());
    }
    song->QueueTagWrite();
    // The second argument is the row, not its picker. When this message reaches the row itself it
    // therefore only redraws; passing the picker would recolour and broadcast without end.
    BroadcastMessage(kSongMarkerChanged, reinterpret_cast<intptr_t>(song), reinterpret_cast<intptr_t>(this));
}

bool CGUIMarker::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
        case kSongMarkerChanged:
            if (q == reinterpret_cast<intptr_t>(mPicker.get())) Recolor();
            RequestRedraw();
            return true;
        case kChangedSongDeck:
            if (p == mDeckId) RequestRedraw();
            return true;
        case kUnifiedCuesAndLoopsMode: return true;
        case kUpdateColors:
            mEmptyColor = GetThemeColor(kRGBButton);
            RequestRedraw();
            return true;
        default: return CGUIHorizontalFlowContainer::OnMessage(id, p, q);
    }
}

CBigRect CGUIMarker::SwatchColorRect() const {
    const CBigRect& r = mSwatch->mRect;
    // CBigRect takes top, bottom, left, right. An 18 by 18 swatch leaves 12 by 12 for the colour.
    return CBigRect(r.top + kSwatchInset, r.bottom - kSwatchInset, r.left + kSwatchInset, r.right - kSwatchInset);
}

void CGUIMarker::Draw() {
    CSongInfo* song = GetSong();
    int32_t start = -1;
    uint32_t colour = mEmptyColor;
    if (ReadCue(song, start, colour)) {
        const auto time = static_cast<float>(start);
        // Compared before the fields are overwritten: the display is flagged only if its time
        // changes or it was hidden. Whole milliseconds are exact in a float up to 16,777,216,
        // about 4 hours 39 minutes.
        if (!mTimeDisplay->mShown || mTimeDisplay->mTime != time) mTimeDisplay->SetRedrawFlag(true);
        mTimeDisplay->mTime = time;
        mTimeDisplay->mShown = true;
    } else {
        colour = mEmptyColor;
        if (mTimeDisplay->mShown) mTimeDisplay->SetRedrawFlag(true);
        mTimeDisplay->mShown = false;
    }
    const bool disabled = song == nullptr;
    if (disabled != mAddDeleteButton->IsDisabled()) mAddDeleteButton->SetDisabled(disabled);

    // Draws the children, the swatch's frame among them, so the colour has to be filled in
    // afterwards or the button would cover it.
    CGUIHorizontalFlowContainer::Draw();

    // A row that takes no room must not paint its colour where it last stood.
    if (!TakesUpSpace()) return;
    const CBigRect inner = SwatchColorRect();
    uint8_t rgb[3];
    ColorToRgbBytes(colour, rgb);
    SetDrawColor(rgb[0], rgb[1], rgb[2]);
    FillRectForeground(&inner);
}

bool CGUIMarker::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    CGUIElement* element = ElementAt(x, y);
    // Stored even when null, so that a press beside the children clears an earlier one.
    mPressedChild = element;
    if (!element) return false;
    int32_t start = 0;
    uint32_t colour = 0;
    // The cue is read only to learn whether it is set; otherwise the press goes to the disabled
    // swatch as to any child.
    if (element == mSwatch && ReadCue(GetSong(), start, colour)) {
        // The grid opens at the press, kept inside the window; the press lands on the grid's corner,
        // which is no swatch, so that it only opens.
        int32_t left = x, top = y;
        if (gLayoutManager) {
            const CBigRect& window = gLayoutManager->GetBounds();
            const CBigRect& grid = mPicker->GetGridRect();
            // With the window's right edge at 800 and a grid 60 wide, a press at 790 opens it at
            // 740. A grid wider than the window starts at the window's left edge, since the max is
            // applied last.
            left = std::max(window.left, std::min(left, window.right - (grid.right - grid.left)));
            top = std::max(window.top, std::min(top, window.bottom - (grid.bottom - grid.top)));
        }
        mPicker->PlaceAt(left, top);
        return mPicker->OnMouseDown(left, top, modifiers);
    }
    return element->OnMouseDown(x, y, modifiers);
}

bool CGUIMarker::OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) {
    CGUIElement* pressed = mPressedChild;
    // Cleared before the release is passed on, so the child's handler already finds no press
    // pending.
    mPressedChild = nullptr;
    return pressed ? pressed->OnMouseUp(x, y, modifiers) : false;
}

bool CGUIMarker::HitTest(int32_t x, int32_t y) { return mTakesUpSpace && mRect.ContainsPoint(x, y); }

CGUIElement* CGUIMarker::ElementAt(int32_t x, int32_t y) { return FindChildAt(x, y); }

CGUIElement* CGUIMarker::ElementAtDeep(int32_t x, int32_t y) { return HitTest(x, y) ? this : nullptr; }
