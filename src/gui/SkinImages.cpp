#include "gui/SkinImages.h"

#include "gui/ColorManager.h"

#include <map>
#include <mutex>
#include <string>

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::u16string, const EmbeddedImage*, std::less<>> images;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

const EmbeddedImage* Lookup(Registry& registry, std::u16string_view name) {
    auto it = registry.images.find(name);
    return it == registry.images.end() ? nullptr : it->second;
}

}  // namespace

void RegisterSkinImage(std::u16string_view name, const EmbeddedImage* image) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (image)
        registry.images[std::u16string(name)] = image;
    else if (auto it = registry.images.find(name); it != registry.images.end())
        registry.images.erase(it);
}

const EmbeddedImage* FindSkinImage(std::u16string_view name, std::u16string_view profileName) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (!profileName.empty()) {
        std::u16string prefixed(profileName);
        prefixed += u'_';
        prefixed += name;
        if (const EmbeddedImage* image = Lookup(registry, prefixed)) return image;
    }
    return Lookup(registry, name);
}

const EmbeddedImage* FindSkinImage(std::u16string_view name) {
    const std::u16string* profile = GetColorProfileName();
    return FindSkinImage(name, profile ? std::u16string_view(*profile) : std::u16string_view());
}
