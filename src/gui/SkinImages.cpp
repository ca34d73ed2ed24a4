/*
 * Resolves an image name to an embedded image. Images registered at run time are searched first,
 * under a mutex, then the built-in sorted table, which is read without the lock. With a colour
 * profile, the name prefixed by the profile goes through both places before the plain name does.
 */
#include "gui/SkinImages.h"

#include "gui/ColorManager.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

namespace {

struct Registry {
    std::mutex mutex;
    // Holds bare pointers, so an image must outlive its registration and any use of a pointer
    // already handed out. The transparent std::less<> lets find take a view without building a
    // string.
    std::map<std::u16string, const EmbeddedImage*, std::less<>> images;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

const EmbeddedImage* FindRegistered(std::u16string_view name) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.images.find(name);
    return it == registry.images.end() ? nullptr : it->second;
}

// The table is sorted by UTF-16 code units, which is how views of char16_t compare.
const EmbeddedImage* FindInTable(std::u16string_view name) {
    const SkinImageRow* end = gSkinImageTable + gSkinImageCount;
    const SkinImageRow* row = std::lower_bound(
        gSkinImageTable, end, name, [](const SkinImageRow& r, std::u16string_view key) { return r.name < key; });
    // lower_bound gives the first row not less than the name, which may be a different name or the
    // end.
    return row != end && row->name == name ? row->image : nullptr;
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

const EmbeddedImage* FindEmbeddedImage(std::u16string_view name) {
    if (name.empty()) return nullptr;
    if (const EmbeddedImage* image = FindRegistered(name)) return image;
    return FindInTable(name);
}

const EmbeddedImage* FindSkinImage(std::u16string_view name, std::u16string_view profileName) {
    if (!profileName.empty()) {
        std::u16string prefixed(profileName);
        prefixed += u'_';
        prefixed += name;
        // For profile "A" and name "B" this tries "A_B", so a profile's table image beats a plain
        // "B" registered at run time.
        if (const EmbeddedImage* image = FindEmbeddedImage(prefixed)) return image;
    }
    return FindEmbeddedImage(name);
}

const EmbeddedImage* FindSkinImage(std::u16string_view name) {
    const std::u16string* profile = GetColorProfileName();
    return FindSkinImage(name, profile ? std::u16string_view(*profile) : std::u16string_view());
}
