// The usage figures client: the process-wide root that owns the hit store ("DJ.gai" in the data
// folder), the dispatcher and the trackers, and the three calls through which the rest of the program
// starts it and reports screens and events.
//
// Consent: the root starts in a dry run unless the user has turned "Enable Analytics" on; in a dry
// run nothing is stored or sent, the store file is not even opened and no client id is made.
//
// Any thread may send views and events (the tracker serialises them); the root is created once, on the
// GUI thread, at start-up, and lives until static destruction at exit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "online/AnalyticsDispatcher.h"
#include "online/AnalyticsStore.h"
#include "online/AnalyticsTracker.h"

namespace GAI {

class Analytics {
public:
    static constexpr double kDispatchIntervalSeconds = 120.0;

    // The root; made when there is none and all three values are given (the store is the file
    // `storeBase` + ".gai"), else the existing one or null.
    static Analytics* GetInstance(const char* applicationName, const char* applicationVersion, const char* storeBase);
    // Ends the root as the process's exit does, so that a test can start another.
    static void DestroyInstanceForTesting();

    ~Analytics();
    Analytics(const Analytics&) = delete;
    Analytics& operator=(const Analytics&) = delete;

    // The tracker of the id, made (with the screen resolution text, may be empty) when there is none;
    // the first one made is the default tracker.
    Tracker* GetTracker(const std::string& trackingId, const std::string& screenResolution = {});
    Tracker* GetDefaultTracker() const { return mDefaultTracker; }
    void SetDryRun(bool dryRun) { mDispatcher.SetDryRun(dryRun); }
    void EnableEventPumping() { mDispatcher.EnableEventPumping(); }
    void DispatchNow() { mDispatcher.DispatchNow(); }

    DataStoreSqlite& GetStore() { return mStore; }

private:
    Analytics(std::string applicationName, std::string applicationVersion, const std::string& storeBase);

    std::string mApplicationName;
    std::string mApplicationVersion;
    // Declared so that the trackers go first (their end hits reach the dispatcher), then the
    // dispatcher (its thread stops), then the store.
    DataStoreSqlite mStore;
    Dispatcher mDispatcher;
    std::map<std::string, std::unique_ptr<TrackerImpl>> mTrackers;
    Tracker* mDefaultTracker = nullptr;
};

}  // namespace GAI

// The product's property at the analytics service.
inline constexpr const char* kAnalyticsTrackingId = "UA-48213077-1";

// Starts the client: the root with the three values, dry run as given, the default tracker for the
// tracking id, the network work enabled. UTF-8 texts.
void StartAnalyticsSession(const char* applicationName, const char* applicationVersion, const char* storeBase,
                           const char* trackingId, bool dryRun, const std::string& screenResolution = {});
// A screen view through the default tracker; nothing before the start or for an empty name.
void SendAnalyticsView(const std::string& screenName);
// An event through the default tracker (value -1: none); nothing before the start.
void SendAnalyticsEvent(const std::string& category, const std::string& action, const std::string& label,
                        int64_t value = -1);
