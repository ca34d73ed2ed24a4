// The effect slot's two one-shot timers (the delayed selection and the double-press window of a
// preset save): each calls its slot back on the GUI thread when it runs out.
#pragma once

#include "core/Task.h"
#include "effects/FXProcessor.h"

class CFXProcessor::SlotTimer : public CTimer {
public:
    using Handler = void (CFXProcessor::*)();
    SlotTimer(CFXProcessor& owner, Handler handler) : mOwner(owner), mHandler(handler) { mToggleTarget = &mRanOut; }
    ~SlotTimer() override { Stop(); }
    SlotTimer(const SlotTimer&) = delete;
    SlotTimer& operator=(const SlotTimer&) = delete;

    void Stop() {
        if (IsActive()) Deactivate();
    }
    void Run() override {
        const bool before = mRanOut;
        CTimer::Run();
        if (mRanOut != before) (mOwner.*mHandler)();
    }

private:
    CFXProcessor& mOwner;
    Handler mHandler;
    bool mRanOut = false;
};
