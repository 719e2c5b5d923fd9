// The library's module object: a small stand-in for the application
// framework's module class, which a doc/view host finds through
// GETMODULEPTR. Only its identity matters to the host.
#pragma once

#include <cstdint>
#include <string>

namespace grafio {

class TEventHandler {
public:
    virtual ~TEventHandler();
};

class TStreamableBase {
public:
    virtual ~TStreamableBase();
};

class TModule : public TEventHandler, public TStreamableBase {
public:
    // `name` may be null; the library constructs its own module that way.
    TModule(const char* name, uint16_t instance);
    ~TModule() override;

    const std::string& GetName() const { return name_; }
    uint16_t GetInstance() const { return instance_; }

private:
    std::string name_;
    uint16_t instance_;
};

// Head of a document-template list; the library registers none.
struct TDocTemplate;

// Set once, when the library loads; never changed or freed afterwards.
extern TModule* LibraryModule;
extern TDocTemplate* TemplateListHead;

// Instance handle the library gives its module object.
constexpr uint16_t kLibraryInstance = 0x1000;

// Creates the module object; runs once per load. Returns 1 always: a failed
// allocation leaves LibraryModule null but never fails the load.
int16_t LibMain(uint16_t instance, uint16_t dataSegment, uint16_t heapSize, const char* commandLine);

// Runs LibMain exactly once, whichever export is reached first.
void EnsureLoaded();

}  // namespace grafio
