/*
 * Drives one submission as a state machine: each wake of the worker does one step of building,
 * compressing, sending, receiving or processing, and the step names the next state. A one-shot run
 * loops through these states while sessions remain; a live run parks in a waiting state until
 * messages from the history raise a flag. Steps report failure by setting the error text, which is
 * checked after the step and overrides whatever state it chose. Locks nest in one order: table
 * lock, pending list's lock, text lock.
 */
#include "online/SubmitSpins.h"

#include "MessageIds.h"
#include "core/AppVersion.h"
#include "core/Folders.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "library/SongReviewEntry.h"
#include "library/SongReviewManager.h"
#include "library/SongReviewSession.h"
#include "online/ServiceHosts.h"
#include "online/SpinsRequest.h"
#include "online/SubmissionBar.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kSessionIdField = 55;
constexpr int32_t kLastSubmitField = 56;
constexpr uint32_t kErrorColor = 0xAA1111;

// Each run keeps the window it started with in mBarWindow and compares it with this one before
// later changes to the bar's look, as the window may have been replaced or removed since.
CSubmissionBarWindow* gBarWindow = nullptr;

using TableLock = CEntryDataTableLock;  // the history manager's table lock

// Moves the live session's entries of a request from in flight to `to`.
void SettleInFlightEntries(CSongReviewSession* session, CSongReviewEntry::Submission to) {
    // Null when the history removed the live session while its request was under way.
    if (!session) return;
    for (CSongReviewEntry* entry = session->FirstEntry(); entry; entry = session->NextEntry()) {
        if (entry->mSubmission == CSongReviewEntry::Submission::kInFlight) entry->mSubmission = to;
    }
}

}  // namespace

CSubmitSpins::CSubmitSpins(CSongReviewManager* manager, bool live, std::unique_ptr<CHTTPRequest> request)
    : CThreadedTask(&CThreadedTask::StandardThreadProcedure),
      mManager(manager),
      mLive(live),
      mRequest(request ? std::move(request)
                       : std::make_unique<CHTTPRequest>(CHTTPRequest::UserAgent(gAppVersion.productName, gAppVersion.major))) {
    // A failed run sets no stamp of its own, so EndState measures from this one: a failure 1
    // second after construction is reported about 2 seconds later, one after 10 seconds almost at
    // once.
    mFinishStamp.store(platform::MillisecondClock(), std::memory_order_release);
    mBarWindow = gBarWindow;
    if (mBarWindow) mProgressBar = mBarWindow->FindSubmissionBar(live);
    if (mProgressBar) {
        mBarWindow->SetSubmissionBarLook(mProgressBar, true, 0x666666, 0x000000);
        mProgressBar->SetProgress(0.0f);
    }
    SubscribeInternalMessage(kSongReviewSessionRemoved, this);
}

CSubmitSpins::~CSubmitSpins() {
    // The worker has to be stopped before anything else here, since its steps use the sessions,
    // the bar and the request taken down below.
    Stop();
    UnsubscribeInternalMessage(kSongReviewSessionRemoved, this);
    if (mLive) {
        UnsubscribeInternalMessage(kUpdateLiveSubmission, this);
        UnsubscribeInternalMessage(kSessionEnding, this);
    }
    {
        TableLock table(mManager);
        std::lock_guard<std::mutex> guard(mPendingLock);
        mPending.clear();
        if (mLiveSession) mLiveSession->ReleaseEntries();
        mLiveSession = nullptr;
    }
    // The bar was found in mBarWindow, so it is touched just while that window is still the
    // installed one.
    if (mProgressBar && gBarWindow == mBarWindow) mBarWindow->SetSubmissionBarLook(mProgressBar, false, 0x666666, 0x000000);
    mRequest->Close();
}

bool CSubmitSpins::StartSubmission(const std::vector<CSongReviewSession*>& selected) {
    {
        TableLock table(mManager);
        std::lock_guard<std::mutex> guard(mPendingLock);
        for (CSongReviewSession* session : selected) {
            session->AcquireEntries();
            mPending.push_back(session);
        }
        mRemaining.store(static_cast<int32_t>(mPending.size()), std::memory_order_release);
        mBatchesDone = 0;
        // Rounds up: 11 sessions make (11 + 4) / 5 = 3 requests, each worth a third of the bar. An
        // empty selection gives 0, which must not become a divisor.
        const int32_t batches = (static_cast<int32_t>(mPending.size()) + kSessionsPerRequest - 1) / kSessionsPerRequest;
        mBatchStep = batches > 0 ? 1.0f / static_cast<float>(batches) : 1.0f;
    }
    // The list and the state are complete before the worker starts; in kIdle its steps would do
    // nothing.
    mState.store(kBuild, std::memory_order_release);
    Activate();
    return true;
}

bool CSubmitSpins::StartLiveSession() {
    mFirstPass = true;
    mState.store(kBuild, std::memory_order_release);
    SubscribeInternalMessage(kUpdateLiveSubmission, this);
    SubscribeInternalMessage(kSessionEnding, this);
    {
        TableLock table(mManager);
        CSongReviewSession* session = mManager ? mManager->GetNewestSession() : nullptr;
        // A newest session with an end time is over, so the manager is asked to start one and the
        // newest is read again. If there is still none, the first build fails the run.
        if (mManager && (!session || session->HasEndTime())) {
            mManager->StartLiveSession();
            session = mManager->GetNewestSession();
        }
        mLiveSession = session;
        // The destructor gives this use back, unless the session was dropped before.
        if (mLiveSession) mLiveSession->AcquireEntries();
    }
    Activate();
    return true;
}

void CSubmitSpins::Stop() {
    // Aborting comes first so that an exchange the worker is in the middle of ends early and does
    // not hold up the stop.
    mRequest->Abort();
    Deactivate();
}

// The message handlers merely set flags and do not wake the worker, so a live run may notice a
// change up to a second late.
uint32_t CSubmitSpins::GetWaitTimeout() { return GetState() == kLiveWait ? kLiveWaitMs : kStepMs; }

void CSubmitSpins::DoWork() {
    if (mLive) {
        StepLive();
    } else {
        StepOneShot();
    }
}

void CSubmitSpins::ShowOneShotProgress(float step) {
    // In the second of three requests, sending shows (1 + 0.6) / 3, about 0.53. The cap matters
    // when sessions go unacknowledged and more requests are needed than were counted at the start.
    SetProgress(std::min(1.0f, (static_cast<float>(mBatchesDone) + step) * mBatchStep));
}

void CSubmitSpins::StepOneShot() {
    switch (GetState()) {
        case kBuild:
            ShowOneShotProgress(0.2f);
            BuildRequest(false);
            // Steps set the next state even when they failed; AfterStep then replaces it with
            // kEnded, so the failed result is not used.
            mState.store(kCompress);
            break;
        case kCompress:
            ShowOneShotProgress(0.4f);
            CompressRequest();
            mState.store(kSend);
            break;
        case kSend:
            ShowOneShotProgress(0.6f);
            SetStatusText(u"attempting to connect...");
            SendRequest();
            SetStatusText(u"sending...");
            mState.store(kReceive);
            break;
        case kReceive:
            ShowOneShotProgress(0.8f);
            // False keeps the state: the first call sends the request, and later ones read the
            // reply.
            if (ReceiveReply()) {
                mRequest->Close();
                mState.store(kProcess);
            }
            break;
        case kProcess: {
            // Shown before the count goes up, otherwise this request would be counted twice.
            ShowOneShotProgress(1.0f);
            SetStatusText(u"Processing Response...");
            ++mBatchesDone;
            std::string address = ParseResponse();
            // A reply without an address leaves the one from an earlier request in place.
            if (!address.empty()) mPageAddress = std::move(address);
            mReply.clear();
            // ParseResponse has just updated the remaining count, so sessions the service did not
            // acknowledge lead to another request.
            mState.store(GetRemaining() > 0 ? kBuild : kFinish);
            break;
        }
        case kFinish:
            if (!mPageAddress.empty()) OpenUrl(mPageAddress.c_str());
            SetStatusText(u"Finished");
            mFinishStamp.store(platform::MillisecondClock());
            mState.store(kEnded);
            break;
        case kFinishNow:
            mFinishStamp.store(platform::MillisecondClock());
            mState.store(kEnded);
            break;
        // Returns without AfterStep, which would otherwise raise the same error again on each
        // wake.
        case kEnded: EndState(); return;
        default: return;
    }
    AfterStep();
}

void CSubmitSpins::StepLive() {
    // Later passes leave the bar's fraction alone. The first pass lasts until a page address has
    // been opened, so a reply without one keeps the next pass visible too.
    const bool shown = mFirstPass;
    switch (GetState()) {
        case kBuild:
            if (shown) {
                SetProgress(0.2f);
                SetStatusText(u"initializing live session");
            }
            BuildRequest(false);
            mState.store(kCompress);
            break;
        case kBuildStop:
            BuildRequest(true);
            mState.store(kCompress);
            break;
        case kCompress:
            if (shown) SetProgress(0.4f);
            CompressRequest();
            mState.store(kSend);
            break;
        case kSend:
            if (shown) SetProgress(0.6f);
            SendRequest();
            mState.store(kReceive);
            break;
        case kReceive:
            if (shown) {
                SetProgress(0.8f);
                SetStatusText(u"connected");
            }
            if (ReceiveReply()) {
                mRequest->Close();
                mState.store(kProcess);
            }
            break;
        case kProcess: {
            if (shown) {
                SetProgress(1.0f);
                SetStatusText(u"running live session");
            }
            // Besides finding the address this settles the entries marked in flight by the build,
            // so they are either done or ready for the next request.
            std::string address = ParseResponse();
            if (!address.empty()) mPageAddress = std::move(address);
            mReply.clear();
            mState.store(kFinish);
            break;
        }
        case kFinish:
            if (!mPageAddress.empty() && mFirstPass) {
                OpenUrl(mPageAddress.c_str());
                mFirstPass = false;
            }
            // The run ends once the session's last request ("stop") was answered; an end that came
            // while an earlier request was under way still sends it.
            if (mEnding.load() && mStopSent) {
                mFinishStamp.store(platform::MillisecondClock());
                mState.store(kEnded);
            } else {
                SetStatusText(u"connected");
                mState.store(kLiveWait);
            }
            break;
        case kFinishNow:
            mFinishStamp.store(platform::MillisecondClock());
            mState.store(kEnded);
            break;
        case kLiveWait:
            SetStatusText(u"connected");
            if (mEnding.load()) {
                // The end of the session raises both flags. The pending update is dropped because
                // the "stop" request carries the unsent entries anyway.
                mUpdatePending.store(false);
                mState.store(kBuildStop);
            } else if (mUpdatePending.exchange(false)) {
                // The exchange cleared the flag before the build, so an entry that changes from
                // now on raises it again and gets another pass.
                mState.store(kBuild);
            }
            break;
        case kEnded: EndState(); return;
        default: return;
    }
    AfterStep();
}

void CSubmitSpins::AfterStep() {
    // The error text is not cleared during a run, so the first error found here is final. It may
    // also come from the GUI thread, when the live session is removed.
    if (GetErrorText().empty()) return;
    if (mProgressBar) {
        mProgressBar->SetText(GetErrorText().c_str());
        // The worker sets just the text; this flag leaves the colours to Run on the GUI thread.
        mErrorToShow.store(true, std::memory_order_release);
    }
    mState.store(kEnded);
}

void CSubmitSpins::EndState() {
    const uint32_t stamp = mFinishStamp.load();
    // With a stamp of 10000 the message goes out on the first wake past 13000. Zero marks it as
    // posted, so the wakes that follow until the task is deleted do not post it again.
    if (stamp != 0 && platform::MillisecondClock() - stamp > kFinishedDelayMs) {
        mFinishStamp.store(0);
        PostBusMessage(kFinishedSubmission, 0, reinterpret_cast<intptr_t>(this));
    }
}

float CSubmitSpins::GetUrgency(uint32_t) { return mErrorToShow.load(std::memory_order_acquire) ? 1.0f : 0.0f; }

void CSubmitSpins::Run() {
    if (!mErrorToShow.exchange(false) || !mProgressBar) return;
    // Background and fill get the same colour, so the whole bar turns red whatever fraction it had
    // reached.
    if (gBarWindow == mBarWindow) mBarWindow->SetSubmissionBarLook(mProgressBar, true, kErrorColor, kErrorColor);
    mProgressBar->RedrawView();
}

void CSubmitSpins::BuildRequest(bool stop) {
    tinyxml2::XMLDocument document;
    bool built = false;
    {
        TableLock table(mManager);
        std::lock_guard<std::mutex> guard(mPendingLock);
        const std::u16string guid = mManager ? mManager->GetSubmissionGuid() : std::u16string();
        if (mLive) {
            if (!mLiveSession) {
                SetError(u"session deleted");
                return;
            }
            BuildLiveSpinsSessionElement(BuildSpinsRequestRoot(document, guid), mLiveSession, stop);
            // Remembered until the reply is processed: kFinish ends the run on this flag together
            // with mEnding.
            mStopSent = stop;
            built = true;
        } else {
            tinyxml2::XMLElement* root = BuildSpinsRequestRoot(document, guid);
            // Takes sessions from the front without removing them; that is left to ParseResponse.
            // With 7 pending and 3 of the first 5 acknowledged, the next request starts with the 2
            // left over, followed by the other 2.
            const size_t count = std::min<size_t>(mPending.size(), kSessionsPerRequest);
            for (size_t i = 0; i < count; ++i) {
                BuildSpinsSessionElement(root, mPending[i], SpinsSessionNeedsEntries(mPending[i]));
                mPending[i]->ReleaseEntries();
            }
            built = true;
        }
        mRemaining.store(static_cast<int32_t>(mPending.size()));
    }
    if (!built) {
        SetError(u"error creating spins submission data");
        return;
    }
    // The document holds its own copies of the values, so the printing is done after both locks
    // are released.
    mBody = PrintSpinsRequest(document);
}

void CSubmitSpins::CompressRequest() {
    SetStatusText(u"compressing...");
    if (!CompressSpinsRequest(mBody)) SetError(u"failed to compress");
}

void CSubmitSpins::SendRequest() {
    const ServiceAddress service = GetServiceAddress(EWebService::kPlaylists);
    mRequest->SetTarget(service.host.c_str(), service.port.c_str(), "/data");
    // Nothing is sent yet: the flag makes the first ReceiveReply of this request do it.
    mSending = true;
    mRequest->SetBody(std::move(mBody));
    // A moved-from vector has no specified content, so it is emptied explicitly.
    mBody.clear();
}

bool CSubmitSpins::ReceiveReply() {
    if (mSending) {
        if (mRequest->Send() != CHTTPRequest::kSent) {
            // A failed send ends the run; it never waits for a reply that cannot come.
            mRequest->Close();
            SetError(u"error sending data");
            return false;
        }
        mSending = false;
        SetStatusText(u"receiving...");
        return false;
    }
    std::string stream;
    for (;;) {
        const int32_t result = mRequest->Receive(stream);
        if (result == CHTTPRequest::kNotReady) {
            // Ten empty polls in a row are tolerated and the eleventh fails the run.
            if (++mEmptyPolls > kMaxEmptyPolls) {
                SetError(u"error receiving data");
                return false;
            }
            continue;
        }
        // Only empty polls in a row count: whatever else came ends the run of them.
        mEmptyPolls = 0;
        // A reply that ended in another result but brought some bytes is still passed on. With no
        // bytes the error is set, and AfterStep ends the run although this returns true.
        if (result != CHTTPRequest::kDataRead && stream.empty()) SetError(u"communication error");
        break;
    }
    mReply = std::move(stream);
    return true;
}

std::string CSubmitSpins::ParseResponse() {
    const SpinsReply reply = ParseSpinsReply(mReply);
    std::string address = reply.url.value_or(std::string());
    TableLock table(mManager);
    // BuildRequest reads the id back from the manager, so the next request carries what the
    // service returned here.
    if (reply.guid && mManager) mManager->SetSubmissionGuid(WideFromUtf8(*reply.guid).c_str());
    std::lock_guard<std::mutex> guard(mPendingLock);
    if (mLive) {
        for (const SpinsReply::Session& acknowledged : reply.sessions) {
            // The history may have dropped the session while the request was out, and ids of other
            // sessions are ignored.
            if (!mLiveSession || mLiveSession->GetUniqueId() != acknowledged.historyId) continue;
            if (acknowledged.sessionId) {
                const std::u16string id = WideFromUtf8(*acknowledged.sessionId);
                mLiveSession->SetFieldData(kSessionIdField, id.c_str(), true);
            }
        }
        // The entries of the request count as sent once a reply came; otherwise they go again.
        SettleInFlightEntries(mLiveSession, reply.parsed ? CSongReviewEntry::Submission::kSent
                                                         : CSongReviewEntry::Submission::kNotSent);
        // A live run does not check for the page address, so an unreadable reply costs it nothing
        // but a repeat of these entries in its next request.
        return address;
    }
    const size_t before = mPending.size();
    for (const SpinsReply::Session& acknowledged : reply.sessions) {
        const auto found = std::find_if(mPending.begin(), mPending.end(), [&](CSongReviewSession* session) {
            return session->GetUniqueId() == acknowledged.historyId;
        });
        // Not found when the session was removed in the meantime or the reply names it twice.
        if (found == mPending.end()) continue;
        // Copied out first, because erasing invalidates the iterator.
        CSongReviewSession* session = *found;
        mPending.erase(found);
        // Without a session id the session still leaves the list, but no submit time is recorded
        // for it.
        if (acknowledged.sessionId) {
            const std::u16string id = WideFromUtf8(*acknowledged.sessionId);
            session->SetFieldData(kSessionIdField, id.c_str(), true);
            SetEntryInt64(session, kLastSubmitField, SongReviewNow(), true);
        }
    }
    mRemaining.store(static_cast<int32_t>(mPending.size()));
    // Ends the run even when sessions were acknowledged; what was recorded for them above stays.
    if (!reply.url) {
        SetError(u"response formatted incorrectly");
    } else if (before > 0 && mPending.size() == before) {
        // A service that keeps acknowledging nothing would be asked again and again.
        if (++mFruitlessReplies >= kMaxFruitlessReplies) SetError(u"no session acknowledged");
    } else {
        mFruitlessReplies = 0;
    }
    return address;
}

bool CSubmitSpins::OnMessage(int32_t id, intptr_t p, intptr_t) {
    switch (id) {
        case kUpdateLiveSubmission: {
            TableLock table(mManager);
            // The entry pointer is just looked up in the live session under the table lock, so
            // changes to entries of other sessions are ignored.
            if (mLiveSession && p && mLiveSession->ContainsEntry(reinterpret_cast<CSongReviewEntry*>(p))) {
                mUpdatePending.store(true);
            }
            return true;
        }
        case kSessionEnding: {
            TableLock table(mManager);
            if (mLiveSession) {
                // Flags are enough here: raised during a request, they stay set until the worker
                // reaches kLiveWait.
                mUpdatePending.store(true);
                mEnding.store(true);
            }
            return false;
        }
        case kSongReviewSessionRemoved:
            DropSession(reinterpret_cast<CSongReviewSession*>(p));
            return false;
        default: return false;
    }
}

void CSubmitSpins::DropSession(CSongReviewSession* session) {
    if (!session) return;
    // Waits for a build or a reply in progress to let go of the session. Once this returns,
    // neither the list nor mLiveSession refers to it, and the history can delete it.
    TableLock table(mManager);
    std::lock_guard<std::mutex> guard(mPendingLock);
    mPending.erase(std::remove(mPending.begin(), mPending.end(), session), mPending.end());
    mRemaining.store(static_cast<int32_t>(mPending.size()));
    if (session == mLiveSession) {
        mLiveSession = nullptr;
        // The worker finds this error after its next step, in kLiveWait up to a second later.
        SetError(u"session deleted");
    }
}

void CSubmitSpins::SetError(const char16_t* text) {
    std::lock_guard<std::mutex> guard(mTextLock);
    mError = text;
}

std::u16string CSubmitSpins::GetErrorText() const {
    std::lock_guard<std::mutex> guard(mTextLock);
    // Returns a copy made under the lock, as the other thread may replace the text at any time.
    return mError;
}

std::u16string CSubmitSpins::GetStatusText() const {
    std::lock_guard<std::mutex> guard(mTextLock);
    return mStatus;
}

void CSubmitSpins::SetStatusText(const char16_t* text) {
    {
        std::lock_guard<std::mutex> guard(mTextLock);
        mStatus = text;
    }
    // Called after the text lock is released, so the bar's own work does not run under it.
    if (mProgressBar) mProgressBar->SetText(text);  // marks the bar for redraw itself
}

void CSubmitSpins::SetProgress(float fraction) {
    // Stored even without a bar, so GetProgress works for a run that shows nothing.
    mProgress.store(fraction, std::memory_order_release);
    if (mProgressBar) mProgressBar->SetProgress(fraction);
}

// Runs already under way keep their own window and stop changing their bar's look once it differs
// from this one.
void SetSubmissionBarWindow(CSubmissionBarWindow* window) { gBarWindow = window; }

CSubmissionBarWindow* GetSubmissionBarWindow() { return gBarWindow; }
