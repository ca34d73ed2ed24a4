// CGUIInfoDisplay: the small text read-out of the deck area: one piece of information about one deck
// or sample-player slot, chosen by its `display_type`: the song's title, artist or length, the play
// time (elapsed or remaining), the BPM at the current speed, the pitch navigator arrow, the
// playback, looping, auto-loop, loop-slot and pitch-range indicators, the beat-grid lock notice, or a
// read-out of any UserIO output value (a number, a beat fraction, a percentage, a range, a two-fraction
// range, OFF/ON). It also shows the problem of a song the deck cannot play ("File Not Found", an
// unsupported file) with a blinking warning image, offers the shown song for dragging, loads songs
// dropped on it onto its deck, and fades the title and artist in anti-trainspotter mode.
//
// The element holds a reference on the song it shows for as long as it shows it: the song may leave
// the library (or the deck) meanwhile and is still drawn; it is freed when the element lets it go.
// It owns its texts, its UserIO template and its warning image. It redraws itself as a task element:
// its tick follows the play position, the blink and the stealth fade. GUI thread only (bus
// messages, UserIO outputs and inputs, the mouse and drawing all arrive there).
#pragma once

#include "core/MessageReceiver.h"
#include "deck/UserOutputMessageReceiver.h"
#include "gui/GUITaskElement.h"
#include "userio/UserIOMessageReceiver.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CGUIBitmap;
class CGUIImage;
class CSongInfo;
class UserIO_MessageData;

class CGUIInfoDisplay : public CGUITaskElement,
                        public CMessageReceiver,
                        public CUserOutputMessageReceiver,
                        public CUserIOMessageReceiver {
public:
    enum Kind : int32_t {
        kSongTitle = 0,
        kArtist = 1,
        kTime = 2,
        kPlayTime = 3,
        kElapsedTime = 4,
        kRemainingTime = 5,
        kBpm = 6,
        kPitchNavigator = 7,
        kMasterDeck = 8,
        kPlaybackModeIndicator = 9,
        kGridEditModeIndicator = 10,
        kLoopingModeIndicator = 11,
        kAutoLoopValue = 12,
        kLoopSlotIndicator = 13,
        kPitchRangeIndicator = 14,
        kSyncIndicator = 15,
        kUserIODisplay = 16,
        kUserIODisplayTitle = 17,
        kUserIODisplayFraction = 18,
        kUserIODisplayPercent = 19,
        kUserIODisplayRange = 20,
        kUserIODisplayHiLoRange = 21,
        kUserIODisplayTextSwitch = 22,
        kKindCount = 23,
    };
    enum SongState : int32_t { kNormal = 0, kMissingFile = 1, kUnsupportedFile = 4 };
    // DrawText flags: left aligned, one line, no prefix; the other two alignments; vertical centring.
    static constexpr uint32_t kAlignLeft = 0x820;
    static constexpr uint32_t kAlignRight = 0x822;
    static constexpr uint32_t kAlignCenter = 0x825;
    static constexpr uint32_t kVerticalCenter = 0x4;
    // How long the stealth fade and the blink phases last.
    static constexpr uint32_t kStealthFadeMs = 1000;
    static constexpr uint32_t kBlinkMs = 1000;

    // Reads the attributes, joins the bus lists and takes the line colour of the current profile.
    CGUIInfoDisplay(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    // Leaves every list and lets go of the shown song.
    ~CGUIInfoDisplay() override;

    // The element's attributes, `userio_output`/`userio_property` and the deck's, then the display's
    // own: `display_type` (by name; an unknown name keeps the kind), the colours (`text_color`,
    // `background`, `background2`, `text2`: RRGGBB or a theme colour, which follows profile changes),
    // the extra outputs (`multiplier_io`, `second_userio_output`, `use_background2_on_userio_output`,
    // `active_io`), the `userio_event` template, `background_io`, `bottom_line`, `display_selected`,
    // `halign`, `font`, `min_height`, `header_text`, `active_header_text` and `header_visible`.
    // `border`, `draw_background`, `header_font` and `gradient` are accepted and have no effect:
    // the solid background covers any gradient.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // Song messages of its deck (or slot), the library selection with display_selected, relay mode,
    // stealth mode, colour profile changes and the deck controls whose change it shows.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // The background_io input: the value (0xRRGGBB) becomes the background. Never handled.
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    // The bound outputs: multiplier, second value, background2 switch, active flag, and the main value.
    void OnOutputValue(UserIO_MessageData* message) override;
    // Indicator clicks (loop toggle, save loop, relay off, the template's press), then the reveal
    // time and kClickedOnInfoDisplay with (point, this element). Always handled.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    // A drag from an element that shows a song starts an in-window drag of that song.
    bool OnMouseDrag(int32_t x, int32_t y) override;
    // The whole rectangle takes presses.
    bool HitTest(int32_t x, int32_t y) override;
    // A deck's read-out takes songs, files and lists.
    bool CanAcceptDrop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    // Broadcasts kCGUIInfoDisplayDrop (payload, this element); a deck's display loads the payload on
    // its deck. Answers false.
    bool Drop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void Draw() override;
    // Follows the play position (time kinds), the blink of a problem, the stealth fade, the pitch
    // navigator and the grid lock notice's visibility.
    void Tick() override;
    // Resizable: min_width (12 without one); otherwise the element's width, which its kind sets
    // where the layout gives no min_width (time and BPM kinds by their longest text in the font,
    // the small indicators by their fixed widths). A min_height of 32 makes the element as high
    // as its font plus 15.
    int32_t GetLayoutWidth() override;
    // The shown song.
    CSongInfo* GetSong() override { return mSong; }

    virtual void SetAlignment(uint32_t flags) { mAlignment = flags; }
    // An image its owner lays at the right edge (the sample player's eject), not owned; null for none.
    // The texts stop short of it.
    void SetEdgeImage(CGUIBitmap* image);
    CGUIBitmap* GetEdgeImage() const { return mEdgeImage; }
    // The owner's highlight as red, green and blue bytes: while any is not 0 it fills the background.
    // A change asks for a redraw; false when they are unchanged.
    bool SetHighlightBytes(uint8_t first, uint8_t second, uint8_t third);
    const uint8_t* GetHighlightBytes() const { return mHighlight; }

    // The error text the element shows; empty when it shows none.
    std::u16string GetErrorText() const;
    // The main text the element draws now for its kind (the value under any header); empty when it
    // draws none.
    std::u16string GetText();
    // A UserIO value as a beat fraction: whole numbers from 1 up, "1/n" below (n = int(1/v)).
    static std::u16string FractionText(float value);
    // The auto-loop panel hands over the deck's auto-loop length in beats.
    void SetAutoLoopLength(double beats);

    int32_t GetKind() const { return mKind; }
    int32_t GetSongState() const { return mSongState; }
    bool IsStealthOn() const { return mStealthOn; }
    bool GetBlinkPhase() const { return mBlinkPhase; }
    uint32_t GetBackgroundColor() const { return mCurrentBackground.rgb; }
    uint32_t GetTextColor() const { return mCurrentText.rgb; }

private:
    // A colour and the theme row it came from (-1: a literal colour).
    struct ThemedColor {
        uint32_t rgb = 0;
        int32_t row = -1;
    };
    static void ParseThemedColor(std::u16string_view value, ThemedColor& color);

    // Holds a reference on the new song and lets go of the old one.
    void ShowSong(CSongInfo* song);
    bool IsMyDeckMessage(intptr_t deck, intptr_t manager) const;
    void SetStealth(bool on);
    uint32_t NowMs() const;
    // The time kinds show the time left rather than the time played while their output value (the
    // deck's time format) is not 0.
    bool ShowsRemaining() const;
    // Play position of the deck's reader in ms (0 without one), at most the song's final length.
    double PlayPositionMs();
    // The fade of stealth mode applied to the text colour.
    uint32_t FadedTextColor();

    // Drawing pieces.
    void DrawProblem(const CBigRect& inner);
    void DrawHeader(const char16_t* text, const CBigRect& inner, int32_t headerHeight, uint32_t format);
    void DrawRow(const char16_t* text, const CBigRect& inner, int32_t headerHeight, int32_t row, uint32_t rgb);
    void DrawValue(const std::u16string& text, const CBigRect& rect, uint32_t format, uint32_t rgb);
    void DrawNavigatorArrow(int32_t direction, uint32_t rgb);
    int32_t TextWidthInFont(const char16_t* text) const;
    // The kind's own layout width; 0 for the kinds that take the element's.
    int32_t KindWidth() const;
    void SizeToKind();

    int32_t mKind = kSongTitle;
    int32_t mSongState = kNormal;
    CSongInfo* mSong = nullptr;  // a reference held while shown
    bool mHasTexts = false;
    std::u16string mFirstText;
    std::u16string mSecondText;

    ThemedColor mTextColor{0xCCCCCC, -1};
    ThemedColor mBackground{0x000000, -1};
    ThemedColor mBackground2{0x000000, -1};
    ThemedColor mText2{0xFFFFFF, -1};
    ThemedColor mCurrentBackground;
    ThemedColor mCurrentText;
    bool mUsingBackground2 = false;
    uint32_t mLineColor = 0x333333;
    uint32_t mAlignment = kAlignLeft;

    bool mBottomLine = false;
    bool mDisplaySelected = false;
    bool mHeaderVisible = true;
    bool mRelayMode = false;
    bool mStealthOn = false;
    bool mActive = false;
    bool mBlinkPhase = true;
    int32_t mFont = 5;
    int32_t mMinHeightAttribute = 0;
    std::u16string mHeaderText;
    std::u16string mActiveHeaderText;

    float mOutputValue = 0.0f;
    float mSecondValue = 0.0f;
    float mMultiplier = 1.0f;
    int32_t mMultiplierIo = -1;
    int32_t mSecondOutput = -1;
    int32_t mBackground2Io = -1;
    int32_t mActiveIo = -1;
    int32_t mBackgroundIo = -1;
    std::unique_ptr<UserIO_MessageData> mTemplate;

    int32_t mLoopIndicator = 0;
    double mAutoLoopLength = 1.0;
    int32_t mLastDirection = 0;
    std::u16string mLastBpmText;
    double mLastPlayPosition = -1.0;
    uint32_t mRevealTime = 0;
    uint64_t mLastBlinkToggle = 0;
    bool mStealthSubscribed = false;
    std::unique_ptr<CGUIImage> mWarningImage;
    CGUIBitmap* mEdgeImage = nullptr;  // not owned
    uint8_t mHighlight[3] = {0, 0, 0};
};
