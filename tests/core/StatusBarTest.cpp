#include "core/BackgroundTask.h"
#include "core/MessageBus.h"
#include "../support/StatusBarRig.h"
#include "core/StatusBar.h"
#include "core/ThreadedTask.h"
#include "gui/ColorManager.h"
#include "gui/LayoutManager.h"
#include "gui/panels/ProgressBarWithText.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<uint32_t> gNow{5000};
uint32_t FakeClock() { return gNow.load(); }

constexpr uint32_t kTextColor = 0xF0A000;
constexpr uint32_t kFadeToColor = 0x102030;

int Channel(uint32_t colour, int i) { return static_cast<int>((colour >> (16 - 8 * i)) & 0xFF); }

class StatusBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        gNow = 5000;
        platform::SetMillisecondClockForTesting(&FakeClock);
        ASSERT_EQ(gTaskScheduler.Count(), 0);
        mSavedProfile = gColorManager.mCurrentProfile;
        mSavedText = gColorManager.mColors[kRGBUnselectedText][1];
        mSavedBackground = gColorManager.mColors[kRGBBackground][1];
        gColorManager.mCurrentProfile = 1;
        gColorManager.mColors[kRGBUnselectedText][1] = kTextColor;
        gColorManager.mColors[kRGBBackground][1] = kFadeToColor;

        mRig = std::make_unique<StatusBarRig>(u"left over");
        element = mRig->Element();
    }
    void TearDown() override {
        mRig.reset();
        gColorManager.mCurrentProfile = mSavedProfile;
        gColorManager.mColors[kRGBUnselectedText][1] = mSavedText;
        gColorManager.mColors[kRGBBackground][1] = mSavedBackground;
        platform::SetMillisecondClockForTesting(nullptr);
    }

    // One frame tick for the tasks, `ms` after the previous one.
    void Step(uint32_t ms = 20) {
        gNow += ms;
        gTaskScheduler.Tick();
    }
    std::u16string Text() const { return element->GetText(); }
    // Steps until the text is cleared; the milliseconds that took, or -1 after `limit`.
    int StepUntilCleared(int limit = 20000) {
        for (int t = 0; t <= limit; t += 20) {
            if (Text().empty()) return t;
            Step();
        }
        return -1;
    }

    std::unique_ptr<StatusBarRig> mRig;
    CGUIProgressBarWithText* element = nullptr;
    int32_t mSavedProfile = 0;
    uint32_t mSavedText = 0, mSavedBackground = 0;
};

TEST_F(StatusBarTest, TheElementStartsClearedInTheTextColour) {
    EXPECT_EQ(gStatusBarManager->GetElement(), element);
    EXPECT_EQ(Text(), u"");
    EXPECT_EQ(element->GetTextColor(), kTextColor);
    EXPECT_EQ(gStatusBarManager->GetUrgency(gNow), 0.0f);
    EXPECT_TRUE(gTaskScheduler.Contains(gStatusBarManager));
}

TEST_F(StatusBarTest, AThreeSecondTextShowsThenFadesSmoothlyInItsLastSecondAndClears) {
    PostStatusText(u"Loading", false, 3000.0f, 0.0f);
    EXPECT_EQ(Text(), u"");  // shown by the next tick, not by the post
    Step();
    ASSERT_EQ(Text(), u"Loading");

    std::vector<uint32_t> fade;
    for (uint32_t shown = 20; shown < 3000; shown += 20) {
        Step();
        ASSERT_EQ(Text(), u"Loading") << shown;
        if (shown <= 2000) {
            EXPECT_EQ(element->GetTextColor(), kTextColor) << shown;
        } else {
            fade.push_back(element->GetTextColor());
        }
        if (shown == 2500) {
            EXPECT_EQ(element->GetTextColor(), 0x806018u);  // half way
        }
    }
    // From the text colour to the fade-to colour without a jump: every channel moves one way, by
    // no more than its share of one 20 ms step.
    uint32_t previous = kTextColor;
    for (uint32_t colour : fade) {
        for (int i = 0; i < 3; ++i) {
            const int total = Channel(kFadeToColor, i) - Channel(kTextColor, i);
            const int step = Channel(colour, i) - Channel(previous, i);
            EXPECT_LE(std::abs(step), std::abs(total) * 20 / 1000 + 1);
            EXPECT_GE(step * total, 0);
        }
        previous = colour;
    }
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(Channel(previous, i), Channel(kFadeToColor, i), 6);

    Step();
    EXPECT_EQ(Text(), u"");
    EXPECT_EQ(element->GetTextColor(), kTextColor);
    EXPECT_EQ(gStatusBarManager->GetUrgency(gNow), 0.0f);
}

TEST_F(StatusBarTest, ATextShorterThanTheFadeNeverFades) {
    PostStatusText(u"Short", false, 800.0f, 0.0f);
    Step();
    for (uint32_t shown = 20; shown < 800; shown += 20) {
        Step();
        ASSERT_EQ(Text(), u"Short");
        EXPECT_EQ(element->GetTextColor(), kTextColor);
    }
    Step();
    EXPECT_EQ(Text(), u"");
}

TEST_F(StatusBarTest, ClearingTheShownTextFadesItOutWithinTheFadeTime) {
    for (const char16_t* clear : {static_cast<const char16_t*>(nullptr), u""}) {
        PostStatusText(u"Scanning", false, 3000.0f, 0.0f);
        Step();
        Step(100);
        PostStatusText(clear, false, 3000.0f, 0.0f);
        Step();
        EXPECT_EQ(Text(), u"Scanning");
        const int took = StepUntilCleared();
        EXPECT_GT(took, 900);
        EXPECT_LE(took, 1000);
        EXPECT_EQ(gStatusBarManager->GetUrgency(gNow), 0.0f);
    }
}

TEST_F(StatusBarTest, AShowNowTextIsShownAtOnceAndEndsTheInterruptedOne) {
    PostStatusText(u"First", false, 3000.0f, 0.0f);
    Step();
    Step(500);
    PostStatusText(u"Now", true, 1000.0f, 0.0f);
    EXPECT_EQ(Text(), u"Now");  // without a tick
    for (uint32_t shown = 20; shown < 1000; shown += 20) {
        Step();
        ASSERT_EQ(Text(), u"Now");
    }
    Step();
    EXPECT_EQ(Text(), u"");
    for (int i = 0; i < 200; ++i) Step();
    EXPECT_EQ(Text(), u"");
    EXPECT_EQ(gStatusBarManager->GetUrgency(gNow), 0.0f);
}

// A bar that lay idle is not run meanwhile: a text posted then, shown at once or queued, still
// stays its whole duration from when it shows.
TEST_F(StatusBarTest, ATextPostedAfterTheBarLayIdleStaysItsWholeDuration) {
    for (const bool now : {true, false}) {
        PostStatusText(u"Earlier", false, 500.0f, 0.0f);
        ASSERT_GE(StepUntilCleared(), 0);
        Step(20);
        gNow += 10000;  // ten idle seconds: the bar has nothing to run
        PostStatusText(u"Only deck A is heard", now, 3000.0f, 0.0f);
        Step();
        for (uint32_t shown = now ? 20 : 0; shown < 2980; shown += 20) {
            ASSERT_EQ(Text(), u"Only deck A is heard") << (now ? "show now, " : "queued, ") << shown << " ms";
            Step();
        }
        EXPECT_EQ(StepUntilCleared(), 20) << (now ? "show now" : "queued");
    }
}

TEST_F(StatusBarTest, TextsAreShownInPostingOrderAndABurstLeavesItsLastForItsDuration) {
    PostStatusText(u"one", false, 3000.0f, 0.0f);
    Step();
    EXPECT_EQ(Text(), u"one");
    PostStatusText(u"two", false, 3000.0f, 0.0f);
    Step();
    EXPECT_EQ(Text(), u"two");

    PostStatusText(u"a", false, 3000.0f, 0.0f);
    PostStatusText(u"b", false, 3000.0f, 0.0f);
    PostStatusText(u"c", false, 3000.0f, 0.0f);
    Step();
    Step();
    ASSERT_EQ(Text(), u"c");
    const int took = StepUntilCleared();
    EXPECT_GE(took, 2960);
    EXPECT_LE(took, 3000);
}

TEST_F(StatusBarTest, AnyThreadMayPostWhileTheGuiThreadTicks) {
    std::atomic<bool> posting{true};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([t] {
            for (int n = 0; n < 200; ++n) {
                std::u16string text = u"thread " + std::u16string(1, char16_t(u'0' + t));
                PostStatusText(text.c_str(), n % 50 == 0, 3000.0f, 0.0f);
                if (n % 20 == 0) PostStatusText(nullptr, false, 3000.0f, 0.0f);
            }
        });
    }
    std::thread joiner([&] {
        for (auto& poster : posters) poster.join();
        posting = false;
    });
    while (posting) Step();
    joiner.join();
    for (int i = 0; i < 100; ++i) Step();
    EXPECT_GE(StepUntilCleared(), 0);
    EXPECT_EQ(gStatusBarManager->GetUrgency(gNow), 0.0f);

    std::thread([] { PostStatusText(u"from a worker", true, 6000.0f, 0.0f); }).join();
    EXPECT_EQ(Text(), u"from a worker");
}

TEST_F(StatusBarTest, ANewColourProfileRecoloursTheTextAtOnce) {
    PostStatusText(u"Colours", false, 3000.0f, 0.0f);
    Step();
    gColorManager.mColors[kRGBUnselectedText][0] = 0x00FF00;
    gColorManager.mCurrentProfile = 0;
    element->SetNeedsRedraw(false);
    EXPECT_TRUE(BroadcastMessage(kUpdateColors, 0, 0));
    EXPECT_EQ(element->GetTextColor(), 0x00FF00u);
    EXPECT_TRUE(element->NeedsRedraw());
    gColorManager.mColors[kRGBUnselectedText][0] = 0;
}

TEST_F(StatusBarTest, WithoutItsElementTheStatusBarShowsNothing) {
    delete gStatusBarManager;
    gLayoutManager->UnregisterElement(element);
    gStatusBarManager = new CStatusBarManager();
    EXPECT_EQ(gStatusBarManager->GetElement(), nullptr);
    PostStatusText(u"Error: nobody sees this", false, 3000.0f, 0.0f);
    PostStatusText(u"Error: nor this", true, 3000.0f, 0.0f);
    EXPECT_EQ(gStatusBarManager->GetUrgency(gNow), 0.0f);
    Step();
    EXPECT_EQ(Text(), u"");
    gLayoutManager->RegisterElement(element);

    delete gStatusBarManager;
    gStatusBarManager = nullptr;
    PostStatusText(u"Warning: no status bar yet", false, 3000.0f, 0.0f);  // nothing happens
    gStatusBarManager = new CStatusBarManager();
}

// A background job with a settable item and urgency.
class ProbeJob : public CBackgroundTask {
public:
    ProbeJob(std::u16string name, float urgency, int* destroyed = nullptr) : mUrgency(urgency), mDestroyed(destroyed) {
        SetName(std::move(name));
    }
    ~ProbeJob() override {
        if (mDestroyed) ++*mDestroyed;
    }
    float GetUrgency(uint32_t) override { return mUrgency; }
    void Run() override {
        ++mRuns;
        if (mWorker) mWakesSeen = mWorker->mWakes;
        for (int i = 0; i < mWakesAsked; ++i) mWorker->WakeInBatch();
    }
    void* GetCurrentItem() override { return mItem; }
    bool StepOnlyWakes() const override { return mOnlyWakes; }

    // A worker without a thread that counts its wakes.
    struct Worker : CThreadedTask {
        Worker() : CThreadedTask(nullptr) {}
        void DoWork() override {}
        void Wake() override {
            ++mWakes;
            CThreadedTask::Wake();
        }
        int mWakes = 0;
    };

    float mUrgency;
    void* mItem = nullptr;
    int mRuns = 0;
    int* mDestroyed;
    bool mOnlyWakes = false;
    // The worker the step hands work to (asking its wake that many times), and its wakes the step
    // saw made when it began.
    Worker* mWorker = nullptr;
    int mWakesAsked = 0;
    int mWakesSeen = -1;
};

using BackgroundTaskManagerTest = StatusBarTest;

TEST_F(BackgroundTaskManagerTest, AJobIsAnnouncedOnceAndAgainWhenItsItemChanges) {
    CBackgroundTaskManager manager;
    ProbeJob job(u"Scanning folders", 1.0f);
    int first = 0, second = 0;
    job.mItem = &first;
    manager.AddBackgroundTask(&job);

    // The status bar ticks first, so an announcement shows at the tick after it was made.
    manager.Activate();
    Step();
    Step();
    EXPECT_EQ(Text(), u"Scanning folders");
    EXPECT_EQ(job.mRuns, 2);
    // The same item is not announced again: the text runs out after its 3000 ms.
    const int took = StepUntilCleared();
    EXPECT_GE(took, 2960);
    EXPECT_LE(took, 3000);

    job.mItem = &second;
    Step();
    Step();
    EXPECT_EQ(Text(), u"Scanning folders");

    // No job due: a clear is posted, and the text fades out.
    job.mUrgency = 0.0f;
    EXPECT_EQ(manager.GetUrgency(gNow), 0.0f);
    EXPECT_FALSE(manager.RunStep());
    const int fadedIn = StepUntilCleared();
    EXPECT_GE(fadedIn, 0);
    EXPECT_LE(fadedIn, 1000);
    manager.Deactivate();
    manager.RemoveTask(&job);
}

TEST_F(BackgroundTaskManagerTest, TheFirstDueJobRunsOneStep) {
    CBackgroundTaskManager manager;
    ProbeJob idle(u"idle", 0.0f), negative(u"negative", -1.0f), due(u"due", 2.0f), later(u"later", 3.0f);
    for (ProbeJob* job : {&idle, &negative, &due, &later}) manager.AddBackgroundTask(job);
    // The urgency is the first one that is not 0, even below 0.
    EXPECT_EQ(manager.GetUrgency(gNow), -1.0f);
    EXPECT_TRUE(manager.RunStep());
    EXPECT_EQ(manager.GetCurrentTask(), &due);
    EXPECT_EQ(due.mRuns, 1);
    EXPECT_EQ(idle.mRuns + negative.mRuns + later.mRuns, 0);
    for (ProbeJob* job : {&idle, &negative, &due, &later}) manager.RemoveTask(job);
}

TEST_F(BackgroundTaskManagerTest, AStepThatOnlyWakesItsThreadLeavesTheTickToTheNextDueJob) {
    CBackgroundTaskManager manager;
    ProbeJob tags(u"Reading Tags", 1.0f), waking(u"waking", 1.0f), idle(u"idle", 0.0f), scan(u"Scanning", 1.0f),
        later(u"later", 1.0f);
    tags.mOnlyWakes = waking.mOnlyWakes = true;
    for (ProbeJob* job : {&tags, &waking, &idle, &scan, &later}) manager.AddBackgroundTask(job);
    // Each waking job steps once and hands on; the first due job that works in the tick ends it.
    EXPECT_TRUE(manager.RunStep());
    EXPECT_EQ(manager.GetCurrentTask(), &tags);
    EXPECT_EQ(tags.mRuns, 1);
    EXPECT_EQ(waking.mRuns, 1);
    EXPECT_EQ(scan.mRuns, 1);
    EXPECT_EQ(idle.mRuns + later.mRuns, 0);
    // The last due job wakes its thread: the tick ends with it.
    tags.mUrgency = waking.mUrgency = scan.mUrgency = 0.0f;
    later.mOnlyWakes = true;
    EXPECT_TRUE(manager.RunStep());
    EXPECT_EQ(manager.GetCurrentTask(), &later);
    EXPECT_EQ(later.mRuns, 1);
    EXPECT_EQ(tags.mRuns + waking.mRuns + scan.mRuns, 3);
    for (ProbeJob* job : {&tags, &waking, &idle, &scan, &later}) manager.RemoveTask(job);
}

// The workers a tick's steps hand work to are woken when the steps are over, each once however often
// its wake was asked: a worker woken by the first step (the tag reader's) is not yet woken while the
// steps after it run (the folder scan's import); outside a tick's steps a wake is made at once.
TEST_F(BackgroundTaskManagerTest, TheWorkersTheStepsWakeAreWokenOnceEachWhenTheTicksStepsAreOver) {
    CBackgroundTaskManager manager;
    ProbeJob::Worker reader, lister;
    ProbeJob tags(u"Reading Tags", 1.0f), scan(u"Scanning", 1.0f);
    tags.mOnlyWakes = true;
    tags.mWorker = &reader;
    tags.mWakesAsked = 2;
    scan.mWorker = &reader;
    scan.mWakesAsked = 3;
    for (ProbeJob* job : {&tags, &scan}) manager.AddBackgroundTask(job);
    struct Case {
        const char* what;
        float tagsUrgency;
        int scanRuns;
    };
    for (const Case c : {Case{"both steps", 1.0f, 1}, Case{"the scan's step alone", 0.0f, 2}}) {
        SCOPED_TRACE(c.what);
        const int before = reader.mWakes;
        tags.mUrgency = c.tagsUrgency;
        ASSERT_TRUE(manager.RunStep());
        ASSERT_EQ(scan.mRuns, c.scanRuns);
        EXPECT_EQ(scan.mWakesSeen, before) << "no wake while the steps run";
        EXPECT_EQ(reader.mWakes, before + 1);
    }
    // A step run outside the manager wakes at once.
    scan.mWorker = &lister;
    scan.mWakesAsked = 1;
    scan.Run();
    EXPECT_EQ(lister.mWakes, 1);
    for (ProbeJob* job : {&tags, &scan}) manager.RemoveTask(job);
}

TEST_F(BackgroundTaskManagerTest, TheQueueHoldsEachJobOnceAndOwnsWhatIsLeft) {
    int destroyed = 0;
    {
        CBackgroundTaskManager manager;
        auto* a = new ProbeJob(u"a", 1.0f, &destroyed);
        auto* b = new ProbeJob(u"b", 1.0f, &destroyed);
        auto* c = new ProbeJob(u"c", 1.0f, &destroyed);
        manager.AddBackgroundTask(nullptr);
        manager.AddBackgroundTask(a);
        manager.AddBackgroundTask(a);
        EXPECT_EQ(manager.Count(), 1);
        EXPECT_EQ(manager.GetCurrentTask(), a);  // the first job of an empty queue is current
        manager.AddBackgroundTask(b);
        manager.AddBackgroundTask(c);
        EXPECT_EQ(manager.Count(), 3);

        manager.RemoveTask(a);  // the current one: current moves to the next
        EXPECT_EQ(manager.GetCurrentTask(), b);
        manager.RemoveTask(a);
        EXPECT_EQ(manager.Count(), 2);
        delete a;
        EXPECT_EQ(destroyed, 1);
    }
    EXPECT_EQ(destroyed, 3);
}

}  // namespace
