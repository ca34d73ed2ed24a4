// The maker's web services: where each one lives. Fixed in the program; tests point a service at
// their local server. Any thread (the override is process-wide and locked).
#pragma once

#include <string>
#include <string_view>

enum class EWebService { kPlaylists, kFeatures, kUpdatePage, kAnalytics };

struct ServiceAddress {
    std::string host;
    std::string port;  // decimal text
    // "host" for the standard HTTPS port, else "host:port".
    std::string HostAndPort() const { return port == "443" ? host : host + ":" + port; }
};

ServiceAddress GetServiceAddress(EWebService service);

// A page of the maker's web site, the one the update page is on: "https://" + its host + the path
// (which begins with '/').
std::string MakerPageAddress(std::string_view path);

// Points a service at another host and port; an empty host restores the standard address.
void SetServiceAddressForTesting(EWebService service, ServiceAddress address);
