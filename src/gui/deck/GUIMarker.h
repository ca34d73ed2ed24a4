// CGUIMarker: one row of a deck's cue point list: the cue number, a play button, a colour swatch
// that opens a colour picker, the cue position in digit images and an add/delete button. The layout
// gives each row its deck and its cue number (`number`, 0-based); the rows follow the cue point
// control's bank offset (UserIO output kCuePointOffset), so that the five rows from the offset on
// are shown and take room and every other row is hidden and takes none. The buttons send
// kCuePointOffline and kCuePointDeleteOffline with the row's number as property and light from the
// same outputs.
//
// The row owns its children (the layout container deletes them) and its picker, which is no child:
// it opens over the window as a popup. A pick recolours the row's cue in the deck's song, queues the
// song for the tag writer and announces the change with kSongMarkerChanged (song, row), after which
// every row redraws. The row takes the presses of its children itself (the mouse routing's deep
// search stops at it), so that a press on the swatch of a set cue can open the picker instead.
//
// GUI thread only. The song's cue records are read and written under the song's marker lock.
#pragma once

#include "gui/GUIFlowContainer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CGUIButton;
class CGUIColorPicker;
class CGUIDisplayDigits;
class CGUIDisplayTime;
class CSongInfo;
class UserIO_MessageData;

class CGUIMarker : public CGUIHorizontalFlowContainer {
public:
    // Rows from the offset on are shown; the picker's grid.
    static constexpr int32_t kShownRows = 5;
    static constexpr int32_t kPickerRows = 6;
    static constexpr int32_t kSwatchInset = 3;

    // Reads the attributes, joins kUnifiedCuesAndLoopsMode, kSongMarkerChanged, kChangedSongDeck and
    // kUpdateColors and the kCuePointOffset output of its deck, and builds the children and the
    // picker. Until the first offset arrives the row shows as for offset 0.
    CGUIMarker(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    // Leaves the lists and the output; the picker goes with the row, the children with the layout
    // container.
    ~CGUIMarker() override;

    // The deck component's attributes, the layout container's, then `number` (its text kept for the
    // buttons' property) and `tooltip` (read by the element: every child and the picker share it).
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // kCuePointOffset with offset o: shown and taking room while o <= number < o + 5. A change asks
    // the row's container to lay out again and the row to redraw.
    void OnOutputValue(UserIO_MessageData* message) override;
    // kSongMarkerChanged from the row's own picker (second argument) recolours a set cue, queues a
    // tag write and announces (song, row); any kSongMarkerChanged redraws. kChangedSongDeck of the
    // row's deck redraws; kUnifiedCuesAndLoopsMode does nothing; kUpdateColors re-reads the empty
    // colour. Each of these is handled (true); any other id goes to the layout container.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // The cue's colour and time, the add/delete button's enabled state (a song on the deck), the
    // children, then the swatch inside its frame in the cue's colour (the empty colour without a cue).
    void Draw() override;
    // The child under the point takes the press, except the swatch of a set cue: the picker opens
    // there and takes it. That element becomes the pressed child; its answer is returned.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    // The pressed child takes the release; there is none afterwards.
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    // Inside the rectangle, while the row takes room.
    bool HitTest(int32_t x, int32_t y) override;
    // The child under the point.
    CGUIElement* ElementAt(int32_t x, int32_t y) override;
    // The row itself wherever it is hit: its presses come to it first.
    CGUIElement* ElementAtDeep(int32_t x, int32_t y) override;

    int32_t GetNumber() const { return mNumber; }
    uint32_t GetEmptyColor() const { return mEmptyColor; }
    CGUIDisplayDigits* GetNumberBox() const { return mNumberBox; }
    CGUIButton* GetPlayButton() const { return mPlayButton; }
    CGUIButton* GetSwatch() const { return mSwatch; }
    CGUIDisplayTime* GetTimeDisplay() const { return mTimeDisplay; }
    CGUIButton* GetAddDeleteButton() const { return mAddDeleteButton; }
    CGUIColorPicker* GetPicker() const { return mPicker.get(); }
    // The swatch's rectangle less its frame: where the cue's colour is painted.
    CBigRect SwatchColorRect() const;

private:
    void BuildChildren();
    // A button of the row's deck with the three images; with an event, sending and lit by it with the
    // row's number as property; with `needsSong`, disabled while the deck has no song.
    CGUIButton* MakeButton(const char16_t* off, const char16_t* on, const char16_t* disabled, const char16_t* event,
                           bool needsSong = false);
    void ShowForOffset(int32_t offset);
    // Marks the row for redraw and has the scheduler run it.
    void RequestRedraw();
    // The deck's song has this row's cue with a start: the start (ms) and colour, under the song's
    // marker lock. False otherwise.
    bool ReadCue(CSongInfo* song, int32_t& start, uint32_t& colour) const;
    // A pick of the row's picker, for the deck's song.
    void Recolor();

    int32_t mNumber = 0;
    std::u16string mNumberText = u"0";
    // The deck-set attribute as given, passed on to the buttons.
    std::u16string mDeckSetText;
    uint32_t mEmptyColor = 0;
    bool mShown = true;

    // Children, deleted by the layout container.
    CGUIDisplayDigits* mNumberBox = nullptr;
    CGUIButton* mPlayButton = nullptr;
    CGUIButton* mSwatch = nullptr;
    CGUIDisplayTime* mTimeDisplay = nullptr;
    CGUIButton* mAddDeleteButton = nullptr;
    CGUIElement* mPressedChild = nullptr;  // not owned
    std::unique_ptr<CGUIColorPicker> mPicker;
};
