#include "online/Analytics.h"

#include "platform/Http.h"

namespace GAI {

namespace {

std::unique_ptr<Analytics>& Root() {
    // The TLS library ends in an exit handler: started before the root exists, it ends after the
    // root has closed its connections.
    static const bool tlsStarted = (platform::InitTlsLibrary(), true);
    (void)tlsStarted;
    // Deleted by static destruction at exit, after the managers' teardown has sent its last event.
    static std::unique_ptr<Analytics> root;
    return root;
}

}  // namespace

Analytics* Analytics::GetInstance(const char* applicationName, const char* applicationVersion,
                                  const char* storeBase) {
    std::unique_ptr<Analytics>& root = Root();
    if (!root && applicationName && applicationVersion && storeBase)
        root.reset(new Analytics(applicationName, applicationVersion, storeBase));
    return root.get();
}

void Analytics::DestroyInstanceForTesting() { Root().reset(); }

Analytics::Analytics(std::string applicationName, std::string applicationVersion, const std::string& storeBase)
    : mApplicationName(std::move(applicationName)),
      mApplicationVersion(std::move(applicationVersion)),
      mStore(storeBase + ".gai"),
      // In a dry run until told otherwise: nothing is kept before the user's choice is known. The
      // store is opened with the first hit kept.
      mDispatcher(mStore, true, kDispatchIntervalSeconds) {}

Analytics::~Analytics() {
    mDefaultTracker = nullptr;
    mTrackers.clear();
}

Tracker* Analytics::GetTracker(const std::string& trackingId, const std::string& screenResolution) {
    auto found = mTrackers.find(trackingId);
    if (found != mTrackers.end()) return found->second.get();
    auto tracker = std::make_unique<TrackerImpl>(mDispatcher, mDispatcher.ClientId(), trackingId, mApplicationName,
                                                 mApplicationVersion, screenResolution);
    Tracker* made = tracker.get();
    mTrackers.emplace(trackingId, std::move(tracker));
    if (!mDefaultTracker) mDefaultTracker = made;
    return made;
}

}  // namespace GAI

void StartAnalyticsSession(const char* applicationName, const char* applicationVersion, const char* storeBase,
                           const char* trackingId, bool dryRun, const std::string& screenResolution) {
    GAI::Analytics* root = GAI::Analytics::GetInstance(applicationName, applicationVersion, storeBase);
    if (!root || !trackingId) return;
    root->SetDryRun(dryRun);
    root->GetTracker(trackingId, screenResolution);
    root->EnableEventPumping();
}

void SendAnalyticsView(const std::string& screenName) {
    GAI::Analytics* root = GAI::Analytics::GetInstance(nullptr, nullptr, nullptr);
    if (GAI::Tracker* tracker = root ? root->GetDefaultTracker() : nullptr) tracker->SendView(screenName);
}

void SendAnalyticsEvent(const std::string& category, const std::string& action, const std::string& label,
                        int64_t value) {
    GAI::Analytics* root = GAI::Analytics::GetInstance(nullptr, nullptr, nullptr);
    if (GAI::Tracker* tracker = root ? root->GetDefaultTracker() : nullptr)
        tracker->SendEvent(category, action, label, value);
}
