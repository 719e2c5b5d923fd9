#include "lib/module.h"

#include <mutex>
#include <new>

namespace grafio {

TEventHandler::~TEventHandler() = default;
TStreamableBase::~TStreamableBase() = default;

TModule::TModule(const char* name, uint16_t instance) : name_(name != nullptr ? name : ""), instance_(instance) {}
TModule::~TModule() = default;

TModule* LibraryModule = nullptr;
TDocTemplate* TemplateListHead = nullptr;

int16_t LibMain(uint16_t instance, uint16_t /*dataSegment*/, uint16_t /*heapSize*/, const char* /*commandLine*/) {
    // Never destroyed: the object lives as long as the library is loaded.
    try {
        LibraryModule = new TModule(nullptr, instance);
    } catch (...) {
        LibraryModule = nullptr;
    }
    return 1;
}

namespace {
std::once_flag loadOnce;
}

void EnsureLoaded() {
    try {
        std::call_once(loadOnce, [] { LibMain(kLibraryInstance, 0, 0, nullptr); });
    } catch (...) {
        // call_once reports a failure to start a thread wait; the next export
        // tries again.
    }
}

}  // namespace grafio
