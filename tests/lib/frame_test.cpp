// The exports, the module object and the doc/view hooks.
#include <gtest/gtest.h>

#include <typeinfo>

#include "grafio/grafio.h"
#include "lib/module.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

TEST(Hooks, ModulePointerNamesTheModuleObjectForVersion0200) {
    void* first = GETMODULEPTR(0x0200);
    ASSERT_NE(first, nullptr);
    auto* module = *static_cast<TModule**>(first);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module, LibraryModule);
    EXPECT_EQ(GETMODULEPTR(0x0200), first);
    EXPECT_EQ(*static_cast<TModule**>(GETMODULEPTR(0x0200)), module) << "same object on every call";
}

TEST(Hooks, TemplateHeadPointsToANullListForVersion0200) {
    void* head = GETDOCTEMPLATEHEAD(0x0200);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(*static_cast<void**>(head), nullptr);
}

TEST(Hooks, OtherVersionsGetNull) {
    for (uint16_t version : {0x0000, 0x0100, 0x01FF, 0x0201, 0x0300, 0xFFFF}) {
        EXPECT_EQ(GETMODULEPTR(version), nullptr) << std::hex << version;
        EXPECT_EQ(GETDOCTEMPLATEHEAD(version), nullptr) << std::hex << version;
    }
}

TEST(Lifecycle, WepReturnsOneAndChangesNothing) {
    TModule* before = LibraryModule;
    for (int16_t exitType : {0, 1, -1, 0x7FFF}) EXPECT_EQ(WEP(exitType), 1);
    EXPECT_EQ(LibraryModule, before);
    EXPECT_EQ(TemplateListHead, nullptr);
}

TEST(Lifecycle, ModuleObjectIsAPlainModuleWithTheLibraryInstance) {
    EnsureLoaded();
    ASSERT_NE(LibraryModule, nullptr);
    EXPECT_EQ(typeid(*LibraryModule), typeid(TModule));
    EXPECT_EQ(LibraryModule->GetInstance(), kLibraryInstance);
    EXPECT_TRUE(LibraryModule->GetName().empty());
    // The bases, in order, as the host's type information expects.
    TEventHandler* handler = LibraryModule;
    TStreamableBase* streamable = LibraryModule;
    EXPECT_EQ(dynamic_cast<TModule*>(handler), LibraryModule);
    EXPECT_EQ(dynamic_cast<TModule*>(streamable), LibraryModule);
    EXPECT_LT(static_cast<void*>(handler), static_cast<void*>(streamable));
}

TEST(Lifecycle, LibMainRunsOnceWhateverIsCalled) {
    TModule* loaded = LibraryModule;
    EnsureLoaded();
    EnsureLoaded();
    WEP(0);
    EXPECT_EQ(LibraryModule, loaded);
}

TEST(Ordinals, EachOrdinalIsTheExportListedForIt) {
    EXPECT_EQ(grafio_export_by_ordinal(1), reinterpret_cast<GRAFIO_PROC>(&WEP));
    EXPECT_EQ(grafio_export_by_ordinal(2), reinterpret_cast<GRAFIO_PROC>(&READGIFFILE));
    EXPECT_EQ(grafio_export_by_ordinal(3), reinterpret_cast<GRAFIO_PROC>(&READPCXFILE));
    EXPECT_EQ(grafio_export_by_ordinal(4), reinterpret_cast<GRAFIO_PROC>(&READBITMAPFILE));
    EXPECT_EQ(grafio_export_by_ordinal(5), reinterpret_cast<GRAFIO_PROC>(&GETDOCTEMPLATEHEAD));
    EXPECT_EQ(grafio_export_by_ordinal(6), reinterpret_cast<GRAFIO_PROC>(&GETMODULEPTR));
    for (unsigned ordinal : {0u, 7u, 100u, 0xFFFFFFFFu}) EXPECT_EQ(grafio_export_by_ordinal(ordinal), nullptr);
}

TEST(Ordinals, CallingThroughTheOrdinalWorks) {
    auto wep = reinterpret_cast<GRAFIO_WEP_PROC>(grafio_export_by_ordinal(1));
    EXPECT_EQ(wep(0), 1);
    auto hook = reinterpret_cast<GRAFIO_HOOK_PROC>(grafio_export_by_ordinal(6));
    EXPECT_EQ(hook(0x0200), GETMODULEPTR(0x0200));
}

class Readers : public test::KernelCheckedTest {};

TEST_F(Readers, PathsThatCannotBeOpenedGiveZero) {
    test::TempDir dir;
    const std::string missing = dir.File("missing.img");
    for (GRAFIO_READER_PROC reader : {&READGIFFILE, &READPCXFILE, &READBITMAPFILE}) {
        EXPECT_EQ(reader(missing.c_str()), 0);
        EXPECT_EQ(reader(dir.path().c_str()), 0) << "a folder is not an image";
        EXPECT_EQ(reader(nullptr), 0);
        EXPECT_EQ(reader(""), 0);
    }
}

}  // namespace
}  // namespace grafio
