#include "core/GlobalManagers.h"

#include "control/Scratch.h"

#include <cstdio>
#include <exception>

namespace {

// Deletes one manager; a failure is reported and does not stop the teardown of the others.
template <class T>
void DeleteManager(T*& manager, const char* name) {
    T* doomed = manager;
    manager = nullptr;
    try {
        delete doomed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "teardown of %s failed: %s\n", name, e.what());
    } catch (...) {
        std::fprintf(stderr, "teardown of %s failed\n", name);
    }
}

}  // namespace

void CreateGlobalManagers(const CBigRect& windowRect) {
    gScratch = new CScratch(windowRect);
}

void DestroyGlobalManagers() {
    DeleteManager(gScratch, "CScratch");
}
