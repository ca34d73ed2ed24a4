/*
 * Turns views, events and other usage calls into form-encoded hits and hands them to the hit
 * store. The send methods shape their arguments into short parameter names and pass them to
 * SendHit, which joins them with the tracker's own parameters, has BuildHit check and encode the
 * lot, and stores the result. Parameters, the enabled flag and the hit-sent flag are shared under
 * one recursive lock, so a method that holds it can still call SendHit. The hit store must outlive
 * the tracker, because the destructor may send a last hit.
 */
#include "online/AnalyticsTracker.h"

#include <sys/time.h>

#include <array>
#include <initializer_list>

#include "core/Folders.h"
#include "platform/Locale.h"

namespace GAI {

namespace {

struct HitKind {
    const char* type;
    std::initializer_list<const char*> required;
};

// The enum value is the index into the table, so the rows must stay in the order of HitType. The
// caller checks the range first.
const HitKind& KindOf(HitType type) {
    static const std::array<HitKind, 7> kKinds{{
        {"appview", {"an", "tid", "cid", "cd"}},
        {"event", {"an", "tid", "cid", "ec", "ea"}},
        {"transaction", {"an", "tid", "cid", "ti", "ta"}},
        {"item", {"an", "tid", "cid", "ti", "in", "ic", "iv", "iq", "ip"}},
        {"exception", {"an", "tid", "cid", "exd", "exf"}},
        {"timing", {"an", "tid", "cid", "utc", "utt", "utv", "utl"}},
        {"social", {"an", "tid", "cid", "sn", "sa", "st"}},
    }};
    return kKinds[static_cast<size_t>(type)];
}

}  // namespace

// A one-shot entry hides the persistent one even when its value is empty, so Has is then false.
// The static empty string gives the reference something lasting to point at when neither map has
// the name.
const std::string& HitParameters::Get(const std::string& name) const {
    static const std::string kEmpty;
    if (auto found = mOneShot.find(name); found != mOneShot.end()) return found->second;
    if (auto found = mPersistent.find(name); found != mPersistent.end()) return found->second;
    return kEmpty;
}

HitParameters::Map HitParameters::Merged() const {
    Map merged = mPersistent;
    for (const auto& [name, value] : mOneShot) merged.emplace(name, value);
    return merged;
}

uint32_t NowMillis32() {
    timeval now{};
    gettimeofday(&now, nullptr);
    // The sum is made in 64 bits and only then cut to 32: 4294968 seconds give 4294968000 ms,
    // which comes out as 704.
    const uint64_t millis = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
    return static_cast<uint32_t>(millis);
}

// The map's sorted order fixes the order of the text. Names go in as they are and only values are
// escaped, so names must need no escaping: "cd" = "a b" and "t" = "appview" give
// "cd=a%20b&t=appview&v=1".
std::string EncodeParameters(const HitParameters::Map& parameters, const std::string& version) {
    std::string text;
    for (const auto& [name, value] : parameters) {
        if (!text.empty()) text += '&';
        text += name;
        text += '=';
        text += EscapeUrlBytes(value);
    }
    return text + "&v=" + version;
}

bool BuildHit(HitType type, const HitParameters& parameters, Hit& hit) {
    // Guards the table lookup in KindOf against a value cast from outside the enum.
    if (static_cast<int>(type) < 0 || static_cast<int>(type) > static_cast<int>(HitType::kSocial)) return false;
    const HitKind& kind = KindOf(type);
    // An empty value counts as missing here. On failure the caller's hit is left untouched.
    for (const char* name : kind.required)
        if (!parameters.Has(name)) return false;
    HitParameters::Map merged = parameters.Merged();
    merged["t"] = kind.type;
    // Moved in rather than assigned from the literal: g++ 12 at -O3 warns falsely on that assignment.
    hit.version = std::string("1");
    hit.parameters = EncodeParameters(merged, hit.version);
    hit.timestamp = NowMillis32();
    return true;
}

TrackerImpl::TrackerImpl(HitStore& hitStore, std::string clientId, std::string trackingId,
                         std::string applicationName, std::string applicationVersion, std::string screenResolution)
    : mHitStore(hitStore) {
    mParameters.SetPersistent("cid", std::move(clientId));
    mParameters.SetPersistent("tid", std::move(trackingId));
    mParameters.SetPersistent("an", std::move(applicationName));
    mParameters.SetPersistent("av", std::move(applicationVersion));
    if (!screenResolution.empty()) mParameters.SetPersistent("sr", std::move(screenResolution));
    if (std::string language = UserLanguageText(); !language.empty()) mParameters.SetPersistent("ul", std::move(language));
    // Waits as a one-shot value, so it marks only the first hit of this tracker.
    mParameters.SetOneShot("sc", "start");
}

TrackerImpl::~TrackerImpl() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (!mEnabled) return;
    // Replaces a "start" that is still waiting when nothing was sent before.
    mParameters.SetOneShot("sc", "end");
    SendHit(HitType::kView, {{"cd", "exit"}});
}

bool TrackerImpl::SendHit(HitType type, const HitParameters::Map& callParameters) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (!mEnabled) return false;
    // Set before the hit is built, so even a hit that is then refused freezes the values
    // SetIdentity guards.
    mHitSent = true;
    // No client id is made before hits are kept: it is asked for with the first kept hit.
    if (mParameters.Get("cid").empty()) {
        // An id once obtained becomes persistent and is not asked for again. While the store gives
        // none, "cid" stays empty, BuildHit refuses the hit and the next call asks anew.
        if (std::string id = mHitStore.ClientId(); !id.empty()) mParameters.SetPersistent("cid", std::move(id));
    }
    // One-shot values already waiting, such as "sc", win over a call parameter of the same name.
    for (const auto& [name, value] : callParameters) mParameters.AddOneShot(name, value);
    Hit hit;
    const bool built = BuildHit(type, mParameters, hit);
    // Done whether or not the hit was built, so that one call's parameters can't leak into the
    // next hit.
    mParameters.ClearOneShot();
    return built && mHitStore.StoreHit(hit);
}

bool TrackerImpl::SendView(const std::string& screenName) {
    if (screenName.empty()) return false;
    return SendHit(HitType::kView, {{"cd", screenName}});
}

bool TrackerImpl::SendEvent(const std::string& category, const std::string& action, const std::string& label,
                            int64_t value) {
    HitParameters::Map call{{"ec", category}, {"ea", action}, {"el", label}};
    // The label is sent even when empty, but "ev" is left out altogether for -1.
    if (value != -1) call["ev"] = std::to_string(value);
    return SendHit(HitType::kEvent, call);
}

bool TrackerImpl::SendTransaction(const Transaction* transaction) {
    if (!transaction) return false;
    // Held over the whole loop, so no other thread's hit from this tracker lands between the
    // transaction and its items.
    std::lock_guard<std::recursive_mutex> guard(mLock);
    bool all = SendHit(HitType::kTransaction, {{"ti", transaction->id}, {"ta", transaction->affiliation}});
    for (const TransactionItem& item : transaction->items) {
        // SendHit stands left of the &&, so each item is still tried after an earlier one has
        // failed; the result is true only if all were kept.
        all = SendHit(HitType::kItem, {{"ti", transaction->id},
                                       {"ic", item.code},
                                       {"in", item.name},
                                       {"iv", item.variation},
                                       {"iq", std::to_string(item.quantity)},
                                       {"ip", std::to_string(item.price)}}) &&
              all;
    }
    return all;
}

bool TrackerImpl::SendException(bool fatal, const std::string& description) {
    // The flag is sent as "0" rather than left out, since "exf" is a required parameter.
    return SendHit(HitType::kException, {{"exd", description}, {"exf", fatal ? "1" : "0"}});
}

bool TrackerImpl::SendTiming(const std::string& category, int64_t interval, const std::string& name,
                             const std::string& label) {
    // All four are required for this type, so an empty name or label makes the call return false;
    // an interval of 0 is fine, being the text "0".
    return SendHit(HitType::kTiming, {{"utc", category}, {"utt", std::to_string(interval)}, {"utv", name}, {"utl", label}});
}

bool TrackerImpl::SendSocial(const std::string& network, const std::string& action, const std::string& target) {
    return SendHit(HitType::kSocial, {{"sn", network}, {"sa", action}, {"st", target}});
}

void TrackerImpl::Disable() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mEnabled = false;
}

void TrackerImpl::SetAnonymizeIp(bool on) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (on)
        mParameters.SetPersistent("aip", "1");
    else
        mParameters.Remove("aip");
}

void TrackerImpl::SetSampleRate(double rate) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mSampleRate = rate;
}

double TrackerImpl::GetSampleRate() const {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return mSampleRate;
}

void TrackerImpl::SetSessionTimeout(double seconds) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mSessionTimeout = seconds;
}

double TrackerImpl::GetSessionTimeout() const {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return mSessionTimeout;
}

std::string TrackerImpl::Read(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    // Returned as a copy, made under the lock, because the reference from Get could change once it
    // is released.
    return mParameters.Get(name);
}

void TrackerImpl::SetIdentity(const std::string& name, const std::string& value) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    // Identity values hold still from the first SendHit on an enabled tracker, so its hits agree
    // with each other; later or empty values are silently ignored.
    if (value.empty() || mHitSent) return;
    mParameters.SetPersistent(name, value);
}

void TrackerImpl::SetAlways(const std::string& name, const std::string& value) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    // Unlike SetIdentity, this takes effect at any time and accepts an empty value, which then
    // goes out as a bare "name=".
    mParameters.SetPersistent(name, value);
}

std::string ScreenResolutionText(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string UserLanguageText() {
    std::string language, country;
    // An empty result makes the constructor leave "ul" out of the hits.
    if (!platform::ParseLocaleName(platform::UserMessagesLocaleName(), language, country)) return {};
    return country.empty() ? language : language + "-" + country;
}

}  // namespace GAI
