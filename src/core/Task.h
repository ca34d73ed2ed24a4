// Tasks and the task scheduler: small objects that the frame tick asks how urgent they are and runs
// when they answer above zero. The task list belongs to the GUI thread; other threads' adds become a
// posted kAddTask and their removals a time stamp that the next tick applies.
//
// Also here: the polling task (broadcasts a message whenever its period has passed or it is forced),
// the one-shot timer, the blink test of blinking outputs, and the exit's progress step, which runs
// the finishing tasks of the scheduler one after the other while a text and a bar show their
// progress (the window's popup for it is the GUI's RunExitProgress).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CProgressView;
class CTask;
class CTaskScheduler;
class CTextView;

// An add requested from another thread, carried by kAddTask and freed by its handler.
struct CTaskAddRequest {
    std::atomic<bool> cancelled{false};
    CTask* task = nullptr;
};

class CTask {
public:
    CTask();
    // Cancels a pending add request. It does not unlink the task: whoever registered it deactivates
    // it before destroying it.
    virtual ~CTask();
    CTask(const CTask&) = delete;
    CTask& operator=(const CTask&) = delete;

    // 0 or less: not due. Asked on every tick, so it must stay cheap and allocation-free.
    // kRestingUrgency (or less): not due, and not due again until the task is woken (Wake): the
    // scheduler stops asking it until then. Only a task whose every reason to become due wakes it may
    // answer so.
    virtual float GetUrgency(uint32_t now);
    static constexpr float kRestingUrgency = -1.0e9f;
    // One step of work on the GUI thread.
    virtual void Run();
    // On calls Activate, off calls Deactivate with the argument.
    virtual void SetActive(bool on, uint32_t argument = 0);
    // Registers the task with gTaskScheduler unless it is registered already.
    virtual bool Activate();
    virtual bool Deactivate(uint32_t argument = 0);
    virtual bool IsActive() const { return mRegistered.load(std::memory_order_acquire); }
    // Any thread: a resting task is asked again from the next tick on (on another thread than the
    // scheduler's, every resting task is asked again at the next tick). Nothing for a task not resting.
    void Wake();
    bool IsResting() const { return mRestingIn != nullptr; }
    virtual const char16_t* GetName() const { return mName && !mName->empty() ? mName->c_str() : nullptr; }

protected:
    void SetName(std::u16string name) { mName = std::make_unique<std::u16string>(std::move(name)); }

public:
    // Scheduler bookkeeping: the task is its own list node. Only the scheduler's thread links and
    // unlinks; the stamps and the pending request are what other threads leave for it.
    CTask* mPrevious = nullptr;
    CTask* mNext = nullptr;
    // Registration order: a woken task goes back to its place in the list. While it rests, the
    // scheduler whose resting list holds it (its links then chain the resting tasks); owner thread.
    uint64_t mOrder = 0;
    CTaskScheduler* mRestingIn = nullptr;
    std::atomic<uint32_t> mRemovalStamp{0};  // 0 = none
    std::atomic<uint32_t> mAddStamp{0};      // 0 = none
    std::atomic<CTaskAddRequest*> mPendingAdd{nullptr};
    // Updated by subclasses: polling tasks at each run, threaded tasks at each wake (any thread).
    std::atomic<uint32_t> mLastRunTime;
    // A finishing task shows in the exit progress and reports its remaining work, in units of its
    // own choosing, by lowering its weight (from any thread).
    std::atomic<bool> mCountsForExitProgress{false};
    std::atomic<int32_t> mProgressWeight{1};

private:
    // Made when a name is set: few tasks have one, and every song of a loaded library is a task.
    std::unique_ptr<std::u16string> mName;
    std::atomic<bool> mRegistered{false};
};

class CTaskScheduler {
public:
    CTaskScheduler();
    CTaskScheduler(const CTaskScheduler&) = delete;
    CTaskScheduler& operator=(const CTaskScheduler&) = delete;

    // The calling thread becomes the owner; the list, the count and the exit progress are cleared
    // (the tasks themselves are left alone).
    void InitThreadStamp();
    bool IsOwnerThread() const;

    // On the owning thread: appends the task (once) and answers true. On any other thread (not the
    // audio thread: the request is allocated): posts kAddTask with a new request and answers false;
    // the add happens at the next tick.
    bool AddTask(CTask* task);
    // On the owning thread: unlinks the task and answers true. On any other thread: stamps the task,
    // answers false, and the next tick unlinks it.
    bool RemoveTask(CTask* task);
    // Runs every due task once, in list order; returns how many ran. A task that answers
    // kRestingUrgency leaves the walk until it is woken; it stays registered (Contains, Count).
    int Tick();
    // Owning thread: a resting task goes back to its place in the walk. Other threads: every resting
    // task is asked again at the next tick.
    void Wake(CTask* task);
    int RestingCount() const { return mRestingCount; }
    // Runs the one task with the highest urgency above 0 (the first on ties).
    bool RunMostUrgent();
    // Unlinks and deletes every listed task.
    void DeleteAllTasks();

    // One step of the exit progress over this scheduler's finishing tasks (see AdvanceFinishingProgress).
    bool AdvanceFinishingProgress(CTextView* messageBox, CProgressView* progressBar);

    // The owning thread's handling of a posted add request (kAddTask); frees the request. The
    // scheduler is the message's q argument; null means gTaskScheduler.
    static void HandleAddRequest(CTaskAddRequest* request, CTaskScheduler* scheduler = nullptr);

    int Count() const { return mCount; }
    bool Contains(const CTask* task) const;
    CTask* Head() const { return mHead; }

private:
    void Unlink(CTask* task);
    // The list links alone, without the count: between the walk and the resting list.
    void UnlinkFromWalk(CTask* task);
    void InsertInOrder(CTask* task);
    void Rest(CTask* task);
    void UnlinkResting(CTask* task);
    // The resting tasks asked again after a wake or a removal asked for from another thread.
    void AskRestingAgain(uint32_t now);
    void SetExitProgressBar(CProgressView* progressBar) const;
    CTask* FirstFinishingTask();

    uint64_t mOwnerThread = 0;
    CTask* mHead = nullptr;
    CTask* mTail = nullptr;
    CTask* mCursor = nullptr;
    CTask* mRestingHead = nullptr;
    int mRestingCount = 0;
    uint64_t mNextOrder = 1;
    // Set by other threads' wakes and removals: the next tick looks at the resting tasks.
    std::atomic<bool> mRestingAsked{false};
    // Exit progress.
    CTask* mExitLastTask = nullptr;
    int32_t mExitTotal = 0;
    int32_t mExitDone = 0;
    int32_t mExitLastSeen = 0;
    uint32_t mExitLastChange = 0;  // when the advanced task last changed or reported progress
    int mCount = 0;
};

extern CTaskScheduler gTaskScheduler;

// The calling thread becomes the scheduler's owning thread; list, count and exit progress are cleared.
void InitThreadStamp(CTaskScheduler& scheduler);

// One step of the exit progress over gTaskScheduler: the first listed finishing task runs once, the
// message box (when given) shows its name and the progress bar (when given) the done fraction of
// the total weight. False when no finishing task is left.
bool AdvanceFinishingProgress(CTextView* messageBox, CProgressView* progressBar);

// A finishing task that reports no progress for this long is given up, so that the exit still
// completes; the default is far beyond any normal finishing step.
inline constexpr uint32_t kDefaultExitStallLimitMs = 60000;
void SetExitProgressStallLimit(uint32_t ms);

// Broadcasts its message whenever its period has passed (while enabled), or once at the next tick
// after its owner sets the fired flag (when forced).
class CPollingTask : public CTask {
public:
    CPollingTask() = default;

    float GetUrgency(uint32_t now) override;
    void Run() override;
    // Restarts the first wait (also when already registered), then registers the task.
    bool Activate() override;

    bool mEnabled = false;
    uint32_t mStartPeriod = 0;    // the wait before the first run after activation
    uint32_t mPeriod = 0;         // the wait after each run
    uint32_t mCurrentPeriod = 0;
    int32_t mMessageId = 0;       // normally kPollingTask
    void* mPayload = nullptr;     // normally the task itself
    bool mForced = false;
    std::atomic<bool> mFired{false};  // set by the owner, from any thread
};

// A one-shot countdown: while it runs it reports the elapsed time; when its length has passed it
// flips its toggle target, reports the length, calls its callback and deactivates itself.
class CTimer : public CTask {
public:
    CTimer() = default;
    ~CTimer() override;

    // Ignored unless the length is greater than the minimum tick interval.
    void Start(uint32_t lengthMs);

    float GetUrgency(uint32_t now) override;
    void Run() override;

    uint32_t mStartTime = 0;
    uint32_t mLength = 0;
    bool* mToggleTarget = nullptr;
    uint32_t* mElapsedOutput = nullptr;
    void (*mCallback)(uint32_t argument) = nullptr;
    uint32_t mCallbackArgument = 0;
    uint32_t mLastTickTime = 0;
    uint32_t mMinTickInterval = 1;
};

// The blink state of a blinking output.
struct CBlinkRecord {
    float duty = 0.0f;   // the fraction of each period that is on
    uint32_t period = 0;  // ms
    bool enabled = false;
    uint32_t startTime = 0;  // ms
};

// False when not enabled, before the start time or with no period; otherwise whether the time since
// the start, modulo the period, lies in the on fraction of the period.
bool IsBlinkOn(const CBlinkRecord& blink);
