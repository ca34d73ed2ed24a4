// CSubmitSpins: sends the play history to the maker's online playlist service, one state step per
// wake of its worker thread (every 25 ms; every 1000 ms while a live session waits for changes).
//
// One-shot: the sessions selected in the history panel go out five to a request until the service
// has acknowledged each; the page address of the last reply then opens in the browser. Live: the
// live session goes out when the run starts, again whenever one of its entries changes (with the
// entries not sent yet), and a last time when it ends; the page of the first reply opens.
//
// Progress shows on the history panel's bar ("Spins Progress Bar", "Live Spins Progress Bar"): the
// fraction and text from the worker, the colours of an error on the GUI thread (the task's run).
// A run ends in state 10; 3000 ms after it finished (or after its construction when it failed) it
// posts kFinishedSubmission (0, the task), and the history manager stops and deletes it.
//
// Threads: made, started and deleted on the GUI thread (the owner stops the worker first). The
// worker reads sessions and entries only under the history manager's table lock, which it takes
// before the pending list's lock. Bus messages arrive on the GUI thread; a session the history
// removes leaves the pending list under both locks before it is deleted.
#pragma once

#include "core/MessageReceiver.h"
#include "core/ThreadedTask.h"
#include "platform/Http.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CProgressView;
class CSubmissionBarWindow;
class CSongReviewManager;
class CSongReviewSession;

class CSubmitSpins : public CThreadedTask, public CMessageReceiver {
public:
    enum State : int32_t {
        kIdle = 0,
        kBuild = 1,
        kBuildStop = 2,
        kCompress = 3,
        kSend = 4,
        kReceive = 5,
        kProcess = 6,
        kFinish = 7,
        kFinishNow = 8,
        kLiveWait = 9,
        kEnded = 10,
    };
    static constexpr uint32_t kStepMs = 25;
    static constexpr uint32_t kLiveWaitMs = 1000;
    static constexpr uint32_t kFinishedDelayMs = 3000;
    static constexpr int32_t kSessionsPerRequest = 5;
    // Polls of one request in a row that find nothing to read before the run gives up; the next
    // one fails it.
    static constexpr int32_t kMaxEmptyPolls = 10;
    // Replies in a row that acknowledge no session before a one-shot run gives up.
    static constexpr int32_t kMaxFruitlessReplies = 3;

    // `request` carries the run's exchanges; none makes the program's own HTTPS request.
    CSubmitSpins(CSongReviewManager* manager, bool live, std::unique_ptr<CHTTPRequest> request = nullptr);
    ~CSubmitSpins() override;
    CSubmitSpins(const CSubmitSpins&) = delete;
    CSubmitSpins& operator=(const CSubmitSpins&) = delete;

    // One-shot: the selected sessions, in selection order, become the pending list (each holding a
    // use of its entries); the worker starts and the task joins the scheduler. True.
    bool StartSubmission(const std::vector<CSongReviewSession*>& selected);
    // Live: the newest session while it has no end time, else a live session the manager starts.
    bool StartLiveSession();
    // Ends a request in progress, leaves the scheduler and stops the worker (the owner's cancel; GUI
    // thread).
    void Stop();

    void DoWork() override;
    uint32_t GetWaitTimeout() override;
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // GUI thread: the error's colours wait to be shown on the bar.
    float GetUrgency(uint32_t now) override;
    void Run() override;

    int32_t GetState() const { return mState.load(std::memory_order_acquire); }
    int32_t GetRemaining() const { return mRemaining.load(std::memory_order_acquire); }
    float GetProgress() const { return mProgress.load(std::memory_order_acquire); }
    std::u16string GetErrorText() const;
    std::u16string GetStatusText() const;

private:
    void StepOneShot();
    void StepLive();
    void AfterStep();
    void EndState();

    void BuildRequest(bool stop);
    void CompressRequest();
    void SendRequest();
    bool ReceiveReply();
    // The page address of a reply (empty for none); acknowledges the sessions it names.
    std::string ParseResponse();
    void SetError(const char16_t* text);
    void SetStatusText(const char16_t* text);
    void SetProgress(float fraction);
    void ShowOneShotProgress(float step);
    void DropSession(CSongReviewSession* session);

    CSongReviewManager* mManager;
    CSubmissionBarWindow* mBarWindow = nullptr;
    CProgressView* mProgressBar = nullptr;
    std::atomic<int32_t> mState{kIdle};
    std::vector<uint8_t> mBody;
    std::string mReply;
    int32_t mEmptyPolls = 0;  // of the request in flight
    bool mSending = false;
    const bool mLive;
    bool mFirstPass = false;
    bool mStopSent = false;
    std::atomic<bool> mUpdatePending{false};
    std::atomic<bool> mEnding{false};
    mutable std::mutex mTextLock;
    std::u16string mError;
    std::u16string mStatus;
    std::string mPageAddress;
    std::atomic<int32_t> mRemaining{0};
    std::atomic<float> mProgress{0.0f};
    std::mutex mPendingLock;
    std::vector<CSongReviewSession*> mPending;
    CSongReviewSession* mLiveSession = nullptr;  // under the manager's table lock
    float mBatchStep = 1.0f;
    int32_t mBatchesDone = 0;
    int32_t mFruitlessReplies = 0;
    std::unique_ptr<CHTTPRequest> mRequest;
    std::atomic<uint32_t> mFinishStamp{0};
    std::atomic<bool> mErrorToShow{false};
};
