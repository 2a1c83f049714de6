// What liboxa.so exports to the reporting components that load it: the entry point is its
// one symbol with C linkage; everything else it defines is C++ (mangled), for the host.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "Process.h"

namespace {

TEST(LibraryExports, EntryPointIsTheOnlyUnmangledSymbol) {
    // The nm of the toolchain that built the library: aarch64-linux-gnu-nm for the arm64
    // preset. It is a program of this machine, so it runs directly, also from under qemu.
    oxa_test::Process nm =
            oxa_test::Process::exec({OXA_TEST_NM, "-D", "--defined-only", OXA_TEST_LIBOXA});
    ASSERT_TRUE(nm.wait());
    ASSERT_EQ(0, nm.exitCode()) << nm.err();

    std::set<std::string> unmangled;
    std::string entryType;
    std::istringstream lines(nm.out());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string address, type, name;
        if (!(words >> address >> type >> name)) continue;
        // A default version suffix ("name@@V") is not part of the name.
        name = name.substr(0, name.find('@'));
        if (name.rfind("_Z", 0) == 0) continue;
        unmangled.insert(name);
        if (name == "SceneKnowledgeProvider_notifyChange") entryType = type;
    }
    EXPECT_EQ(std::set<std::string>{"SceneKnowledgeProvider_notifyChange"}, unmangled) << nm.out();
    EXPECT_EQ("T", entryType) << "the entry point is a function in the text section";
}

}  // namespace
