// CUserIOConnectionControl: which decks the DJ sees and plays, made once by the deck manager with its
// decks and deleted before them. It keeps the active deck of each side of a layered controller
// (decks 1/3 and 2/4 share a side; activating one deactivates its partner), the waveform view cycle,
// the colour profile and the four layout options, of which option 0 is the performance mode: 0
// "Horizontal", 1 "2 Deck Vertical", 2 "4 Deck Vertical" (only with a four-deck controller) and 3
// the library-mode view that the library toggle and open widgets choose. The performance mode is
// kept in `Deck_View`, applied again whenever a controller connects (clamped to what it has), and
// sizes the deck pads and canvas font 5 for the mode. The view and the use of decks 3 and 4 go to
// the usage analytics.
//
// Threads: its inputs are GUI-thread ids of the hub (a controller's thread finds them queued for the
// frame tick), its bus messages come on the GUI thread and its outputs are polled there, so the
// layout is only ever touched on the GUI thread. The side flags it writes into the deck manager are
// atomics that any thread reads.
#pragma once

#include "core/MessageReceiver.h"
#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"

#include <atomic>
#include <cstdint>
#include <string>

class CDeckManager;
struct ControllerTableRow;

class CUserIOConnectionControl : public CUserIOMessageReceiver,
                                 public CUserOutputController,
                                 public CMessageReceiver {
public:
    // Performance modes (layout option 0).
    static constexpr int32_t kHorizontal = 0;
    static constexpr int32_t kTwoDeckVertical = 1;
    static constexpr int32_t kFourDeckVertical = 2;
    static constexpr int32_t kLibraryView = 3;
    static constexpr int32_t kLayoutOptionCount = 4;
    static constexpr uint32_t kWidgetsMessageMs = 3000;

    // Reads the stored performance mode, joins the hub (deck -1 of the default decks, four output
    // properties) and the bus.
    explicit CUserIOConnectionControl(CDeckManager* manager);
    // Leaves the hub and the bus, then reports whether deck 3 or 4 was used in the session.
    ~CUserIOConnectionControl() override;
    CUserIOConnectionControl(const CUserIOConnectionControl&) = delete;
    CUserIOConnectionControl& operator=(const CUserIOConnectionControl&) = delete;

    // kDeckActive, kViewWaveforms and kToggleLayoutOptions act on presses; kToggleLibraryMode on any
    // value; kLayoutOptions (the message's property is the option) and kColorProfile take the value.
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                       int32_t property) override;
    // All but kLayoutOptions, whose first value after a connection is forced once.
    bool OutputValueOnlyReads(int32_t id) const override;
    // For kLayoutOptions, kViewWaveforms and kViewBeatgrid: the options, the view and the forced
    // value after a connection change only here; null for the rest, which read other owners' state.
    const std::atomic<uint32_t>* OutputChangeCount(int32_t id, int32_t deck) const override;
    // kConnectedMode, kDisconnectedMode and kWidgetsOpen (its first argument: the open widgets).
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // Sets one layout option, clamped to what the connected controller allows (see the source for
    // the steps); option 0 re-sizes the pads and the waveforms for the mode and is stored in
    // `Deck_View`. An index outside 0..3 is ignored. GUI thread.
    void SetLayoutOption(int32_t index, int32_t value);

    int32_t GetLayoutOption(int32_t index) const;
    bool IsDeckActive(int32_t deck) const { return deck >= 0 && deck < 4 && mDeckActive[deck]; }
    int32_t GetWaveformView() const { return mWaveformView; }
    // The mode's pad size on the controllers' own scale (110 or 130); the pads take it in proportion
    // to the height the window's layout gives them.
    int32_t GetPadHeight() const { return mPadHeight; }
    bool AreWidgetsOpen() const { return mWidgetsOpen; }
    // The screen the analytics view names: "Horizontal", "2 Deck Vertical" or "4 Deck Vertical"
    // (nothing for the library-mode view), with ": Effects Panel" or ": Sampler Player" while that
    // side panel is open.
    std::u16string GetAnalyticsScreenName() const;
    // The label of the session's usage event: "True" once deck 3 or 4 was made active, else "False".
    const char16_t* GetDecksThreeOrFourUsedLabel() const { return mDecksThreeOrFourUsed ? u"True" : u"False"; }

private:
    void OnDeckActive(int32_t deck, const UserIO_MessageData& message);
    void OnWidgetsOpen(int32_t count);
    void OnDisconnected();
    // Option 0's work after it changed: font 5, the vertical-waveform message, the pads and the
    // waveform arrangement.
    void ApplyPerformanceMode(int32_t previous, int32_t mode);
    // The deck titles' font at a size of the controllers' scale, where 24 is the window's own size
    // and only the larger sizes grow it.
    void ResizeTitleFont(int32_t size);
    // "BPM Graph" compares the active deck of each side (decks A and B with a two-deck controller).
    void UpdateTempoGraph();
    void PublishSideFlags();
    void ReportView() const;

    bool mDeckActive[4] = {true, true, false, false};
    int32_t mWaveformView = 1;
    int32_t mLayoutOptions[kLayoutOptionCount] = {0, 0, 0, 0};
    int32_t mStoredDeckView = 0;
    int32_t mLastView = -1;
    int32_t mPadHeight = 110;
    // What the window's layout gave the pads and the deck titles' font, read before the first change.
    int32_t mLayoutPadHeights[4] = {0, 0, 0, 0};
    int32_t mLayoutTitleFontSize = 0;
    bool mConnected = false;
    // Moved after every change of the view, the layout options or mConnected (GUI thread).
    std::atomic<uint32_t> mOptionChanges{0};
    bool mWidgetsOpen = false;
    bool mDecksThreeOrFourUsed = false;
    // The controller row of the last connection, still known when it disconnects.
    const ControllerTableRow* mLastRow = nullptr;
};
