#include "online/ServiceHosts.h"

#include <mutex>

namespace {

constexpr int kServiceCount = 4;

std::mutex gLock;
ServiceAddress gOverrides[kServiceCount];

const char* StandardHost(EWebService service) {
    switch (service) {
        case EWebService::kPlaylists: return "playlists.velmardj.com";
        case EWebService::kFeatures: return "api.velmardj.com";
        case EWebService::kUpdatePage: return "www.velmardj.com";
        case EWebService::kAnalytics: return "stats.velmardj.com";
    }
    return "";
}

}  // namespace

ServiceAddress GetServiceAddress(EWebService service) {
    std::lock_guard<std::mutex> guard(gLock);
    const ServiceAddress& override = gOverrides[static_cast<int>(service)];
    if (!override.host.empty()) return override;
    return ServiceAddress{StandardHost(service), "443"};
}

void SetServiceAddressForTesting(EWebService service, ServiceAddress address) {
    std::lock_guard<std::mutex> guard(gLock);
    gOverrides[static_cast<int>(service)] = std::move(address);
}
