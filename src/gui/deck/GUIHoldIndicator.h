// CGUIHoldIndicator: a small status dot that lights up when the audio path loses data (a dropout)
// and fades out over the following seconds, with an optional message beside it while it is lit. It
// counts the events since start and appends the totals to "DropoutCount.log" when it is destroyed.
//
// An unmasked event is a loss the listener can hear: the dot is red for the first fade period, then
// orange until it fades. A masked event is a loss that was covered up: it counts always, and lights
// the dot green only while the set-up screen shows.
//
// Threads: the events come from the audio thread and the MIDI input thread. Those only add to the
// element's two atomic counts (SignalUnmasked, SignalMasked: no lock, no allocation, no I/O), so no
// event is ever lost; the audio engine's own dropout counts, which live for the whole run, are
// watched instead (WatchUnmaskedCount). Everything else (the hold state, the fade, the drawing) is
// the GUI thread's: it takes the new events at each task urgency check.
#pragma once

#include "gui/GUITaskElement.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

class CGUIHoldIndicator : public CGUITaskElement {
public:
    CGUIHoldIndicator();
    // The layout entry's attributes, applied at once.
    CGUIHoldIndicator(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    // An indicator that shows the events of an engine counter as unmasked events (see
    // WatchUnmaskedCount).
    CGUIHoldIndicator(std::u16string_view name, const std::atomic<int32_t>* counter);
    // Appends the element's name and both totals to "DropoutCount.log" in the data folder.
    ~CGUIHoldIndicator() override;

    // `indicator_size` (a square at (0, 0)), `message`, `background` (the idle colour, which the dot
    // fades to) and `text_color` (a colour-table row name), after the element's own.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // Replaces the message drawn beside the dot (null: none); the element widens to the right for it.
    void SetMessage(const char16_t* text);
    const std::u16string& GetMessage() const { return mMessage; }

    // Any thread, lock-free: one more event of the kind.
    void SignalUnmasked() { mUnmaskedCount.fetch_add(1, std::memory_order_relaxed); }
    void SignalMasked() { mMaskedCount.fetch_add(1, std::memory_order_relaxed); }
    // GUI thread: every increment of the counter from now on counts as one unmasked event. The
    // counter must live as long as the element; null stops watching.
    void WatchUnmaskedCount(const std::atomic<int32_t>* counter);
    // The same for masked events (the controllers' covered-up MIDI losses).
    void WatchMaskedCount(const std::atomic<int32_t>* counter);

    // Takes the events since the last look, then moves the hold state on by the whole fade periods
    // that have passed; then the task's own answer (due 10 ms after its last run while the state or
    // the dot changes).
    float GetUrgency(uint32_t now) override;
    // The dot (a disc in the element's top-left square) in the state's colour, with the message.
    void Draw() override;

    int32_t GetUnmaskedCount() const { return mUnmaskedCount.load(std::memory_order_relaxed); }
    int32_t GetMaskedCount() const { return mMaskedCount.load(std::memory_order_relaxed); }
    int32_t GetState() const { return mState; }
    // The dot's colour at the last draw (0xRRGGBB) and whether the dot was drawn.
    uint32_t GetCurrentColour() const;
    bool IsDotShown() const { return mDotShown; }

    // The disc's pixels in an n x n square (0xRRGGBB rows of `stride`): pixels beyond the edge
    // become the background, those on it a blend of both.
    static void ShapeDisc(uint32_t* pixels, int32_t stride, int32_t n, uint32_t background);

    int32_t mHoldCount = 5;
    int32_t mFadePeriod = 1000;  // ms

private:
    // GUI thread: what the watched counter counted since the last look joins the unmasked count.
    void TakeWatchedCount();
    // GUI thread: new events set the state to the hold count and raise their flag.
    void TakeEvents();
    void UpdateState(uint32_t now);

    // 0 idle; the hold count at each event, falling by one per fade period.
    int32_t mState = 0;
    std::atomic<int32_t> mUnmaskedCount{0};
    int32_t mShownState = 0;
    bool mUnmaskedFlag = false;
    bool mMaskedFlag = false;
    std::atomic<int32_t> mMaskedCount{0};
    uint32_t mStateTime = 0;
    uint32_t mBackgroundColour = 0;
    uint8_t mFirstColour[3] = {255, 0, 0};
    uint8_t mMaskedColour[3] = {0, 255, 0};
    uint8_t mLaterColour[3] = {204, 136, 0};
    uint8_t mIdleColour[3] = {0, 0, 0};
    uint8_t mCurrentColour[3] = {0, 0, 0};
    uint8_t mTextColour[3] = {0, 0, 0};
    std::u16string mMessage;
    bool mDotShown = false;
    // The counts as the GUI thread last took them, and the watched engine counter.
    int32_t mTakenUnmasked = 0;
    int32_t mTakenMasked = 0;
    const std::atomic<int32_t>* mWatched = nullptr;
    int32_t mWatchedSeen = 0;
    const std::atomic<int32_t>* mWatchedMasked = nullptr;
    int32_t mWatchedMaskedSeen = 0;
};
