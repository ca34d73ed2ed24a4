// CUserIOWebControl: the receiver of the start-up's new-release query (kPhonehomeTask). It keeps the
// address of a newer release's page once a query found one, announces it to the GUI
// (kUpdateToLiteScreen) and records that it did, so that later starts do not ask again.
//
// The query is network work: it runs on a worker thread of its own, which shares only a
// reference-counted state with the control and posts kPhonehomeTask (argument kReplyArrived) when it
// has an answer; the GUI thread then takes the answer. The control's destruction waits a bounded time
// for a query still running (one log line when the bound is hit) and then leaves it: the worker
// holds its own reference to what it touches, so nothing it reads is deleted under it.
#pragma once

#include "core/MessageReceiver.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CUserIOWebControl : public CMessageReceiver {
public:
    // The first argument of kPhonehomeTask posted back by the worker.
    static constexpr intptr_t kReplyArrived = 0x5245504c;  // "REPL"
    // How long the destruction waits for a running query.
    static constexpr uint32_t kStopWaitMs = 1000;

    // The query: the address of a newer release's page, or empty for none. Runs on the worker.
    using Query = std::function<std::string()>;

    explicit CUserIOWebControl(const char* text = "");
    ~CUserIOWebControl() override;
    CUserIOWebControl(const CUserIOWebControl&) = delete;
    CUserIOWebControl& operator=(const CUserIOWebControl&) = delete;

    // kPhonehomeTask: starts the query on its worker unless the announcement was made already
    // ("info_show_tesmind_released") or a query runs; the worker's reply announces the address when
    // there is one. Always false.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // A copy of the kept address; empty until a query found one.
    std::string GetReleaseUrl() const;
    // True while a query runs; once false, its reply is already posted to the GUI thread.
    bool IsQueryRunning() const;

    // The query every new control uses; an empty function restores the standard one.
    static void SetQueryForTesting(Query query);

private:
    struct Shared;
    void TakeReply();

    std::shared_ptr<Shared> mShared;
    std::string mReleaseUrl;
};

// The standard new-release query: an HTTPS GET of the feature service, signed with the signing key
// and the time, bounded by kFeatureQueryTimeoutMs; the address that ScanFeatureReply finds in a 200
// reply, else empty. Runs on the query worker.
std::string QueryNewReleaseUrl();

inline constexpr uint32_t kFeatureQueryTimeoutMs = 20000;
// The settings value that may replace the built-in signing key of the feature service.
inline constexpr std::u16string_view kFeatureKeySetting = u"Feature_Signing_Key";
std::string GetFeatureSigningKey();

// The request for a time in seconds since 1970: the address of the feature service and the two
// header lines, the signature being the SHA-256 hex of key, parameters and time text.
struct FeatureRequest {
    std::string url;
    std::vector<std::string> headers;
};
FeatureRequest BuildFeatureRequest(int64_t unixSeconds);

// The release page in a reply that announces the release ("tesmind" available): from the reply's
// first "http" up to the next quote, backslashes left out. Empty when the release is not announced,
// when the reply is not one JSON document in UTF-8 (a broken or cut reply is dropped whole), or
// when what was found is no https page address of at most kMaxReleaseAddressBytes.
std::string ScanFeatureReply(std::string_view reply);
inline constexpr size_t kMaxReleaseAddressBytes = 2048;
