/*
 * Looks up the host and port of a web service, preferring an override from a process-wide table
 * over the built-in host on port 443.
 */
#include "online/ServiceHosts.h"

#include <mutex>

namespace {

constexpr int kServiceCount = 4;

std::mutex gLock;
// Indexed by the enum value, so kServiceCount must grow with EWebService. An empty host means no
// override.
ServiceAddress gOverrides[kServiceCount];

const char* StandardHost(EWebService service) {
    switch (service) {
        case EWebService::kPlaylists: return "playlists.velmar-dj.example";
        case EWebService::kFeatures: return "api.velmar-dj.example";
        case EWebService::kUpdatePage: return "velmar-dj.example";
        case EWebService::kAnalytics: return "stats.velmar-dj.example";
    }
    return "";
}

}  // namespace

ServiceAddress GetServiceAddress(EWebService service) {
    std::lock_guard<std::mutex> guard(gLock);
    const ServiceAddress& override = gOverrides[static_cast<int>(service)];
    // The return value is copied while the lock is still held.
    if (!override.host.empty()) return override;
    return ServiceAddress{StandardHost(service), "443"};
}

std::string MakerPageAddress(std::string_view path) {
    // HostAndPort leaves out port 443, so only an overridden port shows.
    return "https://" + GetServiceAddress(EWebService::kUpdatePage).HostAndPort() + std::string(path);
}

void SetServiceAddressForTesting(EWebService service, ServiceAddress address) {
    std::lock_guard<std::mutex> guard(gLock);
    gOverrides[static_cast<int>(service)] = std::move(address);
}
