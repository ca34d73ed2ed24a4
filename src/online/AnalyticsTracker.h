// Usage trackers: a view or an event becomes a hit, a set of Measurement Protocol (version 1)
// parameters checked for completeness, written as a form-encoded string with a time stamp and handed
// to the hit store (the dispatcher). A tracker also keeps the parameters that go with every hit.
//
// Any thread may send; one tracker builds and stores one hit at a time under its lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "online/AnalyticsStore.h"

namespace GAI {

// Where built hits go (the dispatcher).
class HitStore {
public:
    virtual ~HitStore() = default;
    // Takes a hit; true when it was kept (or dropped on purpose while sending is off).
    virtual bool StoreHit(const Hit& hit) = 0;
    virtual void Dispatch() = 0;
    // The client id the hits carry; empty while hits are not kept, so that none is made before the
    // user has agreed to send usage figures.
    virtual std::string ClientId() = 0;
};

// The parameters of the hits: persistent ones go with every hit, one-shot ones with the next only.
class HitParameters {
public:
    using Map = std::map<std::string, std::string>;

    // The one-shot value, else the persistent one, else empty.
    const std::string& Get(const std::string& name) const;
    bool Has(const std::string& name) const { return !Get(name).empty(); }
    void SetPersistent(const std::string& name, std::string value) { mPersistent[name] = std::move(value); }
    void SetOneShot(const std::string& name, std::string value) { mOneShot[name] = std::move(value); }
    // Adds a one-shot value unless the name has one already.
    void AddOneShot(const std::string& name, std::string value) { mOneShot.emplace(name, std::move(value)); }
    void Remove(const std::string& name) {
        mPersistent.erase(name);
        mOneShot.erase(name);
    }
    void ClearOneShot() { mOneShot.clear(); }
    // Persistent entries with the one-shot ones added where the name has none yet.
    Map Merged() const;

private:
    Map mPersistent;
    Map mOneShot;
};

enum class HitType { kView = 0, kEvent, kTransaction, kItem, kException, kTiming, kSocial };

// Milliseconds since 1970, modulo 2^32.
uint32_t NowMillis32();

// The form-encoded parameter string: each name in order, "=", its value percent-encoded (all but
// ASCII letters, digits and "-._~"), joined by "&", then "&v=" and the version.
std::string EncodeParameters(const HitParameters::Map& parameters, const std::string& version);

// A hit of the type from the parameters, or false when a parameter the type needs is missing.
bool BuildHit(HitType type, const HitParameters& parameters, Hit& hit);

struct TransactionItem {
    std::string code, name, variation;
    int64_t quantity = 0;
    int64_t price = 0;
};

struct Transaction {
    std::string id, affiliation;
    std::vector<TransactionItem> items;
};

class Tracker {
public:
    virtual ~Tracker() = default;
    virtual bool SendView(const std::string& screenName) = 0;
    // A value of -1 sends no value.
    virtual bool SendEvent(const std::string& category, const std::string& action, const std::string& label,
                           int64_t value) = 0;
    virtual bool SendTransaction(const Transaction* transaction) = 0;
    virtual bool SendException(bool fatal, const std::string& description) = 0;
    virtual bool SendTiming(const std::string& category, int64_t interval, const std::string& name,
                            const std::string& label) = 0;
    virtual bool SendSocial(const std::string& network, const std::string& action, const std::string& target) = 0;
    virtual void Disable() = 0;
    virtual std::string GetTrackingId() const = 0;
    virtual void SetApplicationName(const std::string& name) = 0;
    virtual std::string GetApplicationName() const = 0;
    virtual void SetApplicationId(const std::string& id) = 0;
    virtual std::string GetApplicationId() const = 0;
    virtual void SetApplicationVersion(const std::string& version) = 0;
    virtual std::string GetApplicationVersion() const = 0;
    virtual void SetAnonymizeIp(bool on) = 0;
    virtual bool GetAnonymizeIp() const = 0;
    virtual void SetSampleRate(double rate) = 0;
    virtual double GetSampleRate() const = 0;
    virtual std::string GetClientId() const = 0;
    virtual void SetReferrer(const std::string& referrer) = 0;
    virtual std::string GetReferrer() const = 0;
    virtual void SetCampaign(const std::string& campaign) = 0;
    virtual std::string GetCampaign() const = 0;
    virtual void SetSessionTimeout(double seconds) = 0;
    virtual double GetSessionTimeout() const = 0;
    virtual void SetViewportSize(const std::string& size) = 0;
};

class TrackerImpl : public Tracker {
public:
    // `clientId` may be empty: it is then asked of the hit store when the first hit is kept.
    // `screenResolution` ("1920x1080") and the user's language go with every hit when known.
    TrackerImpl(HitStore& hitStore, std::string clientId, std::string trackingId, std::string applicationName,
                std::string applicationVersion, std::string screenResolution);
    // Sends the end view "exit" with "sc" = "end" while enabled.
    ~TrackerImpl() override;
    TrackerImpl(const TrackerImpl&) = delete;
    TrackerImpl& operator=(const TrackerImpl&) = delete;

    bool SendView(const std::string& screenName) override;
    bool SendEvent(const std::string& category, const std::string& action, const std::string& label,
                   int64_t value) override;
    bool SendTransaction(const Transaction* transaction) override;
    bool SendException(bool fatal, const std::string& description) override;
    bool SendTiming(const std::string& category, int64_t interval, const std::string& name,
                    const std::string& label) override;
    bool SendSocial(const std::string& network, const std::string& action, const std::string& target) override;
    void Disable() override;
    std::string GetTrackingId() const override { return Read("tid"); }
    void SetApplicationName(const std::string& name) override { SetIdentity("an", name); }
    std::string GetApplicationName() const override { return Read("an"); }
    void SetApplicationId(const std::string& id) override { SetIdentity("aid", id); }
    std::string GetApplicationId() const override { return Read("aid"); }
    void SetApplicationVersion(const std::string& version) override { SetIdentity("av", version); }
    std::string GetApplicationVersion() const override { return Read("av"); }
    void SetAnonymizeIp(bool on) override;
    bool GetAnonymizeIp() const override { return Read("aip") == "1"; }
    void SetSampleRate(double rate) override;
    double GetSampleRate() const override;
    std::string GetClientId() const override { return Read("cid"); }
    void SetReferrer(const std::string& referrer) override { SetAlways("dr", referrer); }
    std::string GetReferrer() const override { return Read("dr"); }
    void SetCampaign(const std::string& campaign) override { SetAlways("cn", campaign); }
    std::string GetCampaign() const override { return Read("cn"); }
    void SetSessionTimeout(double seconds) override;
    double GetSessionTimeout() const override;
    void SetViewportSize(const std::string& size) override { SetAlways("vp", size); }

    void SetTrackingId(const std::string& id) { SetIdentity("tid", id); }
    void SetClientId(const std::string& id) { SetIdentity("cid", id); }

    // Builds a hit of the type from the tracker's parameters and these, and stores it.
    bool SendHit(HitType type, const HitParameters::Map& callParameters);

private:
    std::string Read(const std::string& name) const;
    void SetIdentity(const std::string& name, const std::string& value);
    void SetAlways(const std::string& name, const std::string& value);

    HitStore& mHitStore;
    mutable std::recursive_mutex mLock;
    HitParameters mParameters;
    bool mEnabled = true;
    bool mHitSent = false;
    double mSampleRate = 100.0;
    double mSessionTimeout = 30.0;
};

// "1920x1080" for a desktop of that size; empty when either side is not positive.
std::string ScreenResolutionText(int width, int height);
// The user's language and country ("en-US"), "en" without a country; empty when unknown.
std::string UserLanguageText();

}  // namespace GAI
