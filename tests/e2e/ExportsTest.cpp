// What liboxa.so exports. Reporting components that load it call the entry point, its one
// symbol with C linkage; a host process constructs the service and serves it through
// libbinder. Nothing else of the library may be reachable from outside: the driver node's
// writer, the launch memory and the receiver are internal.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "Process.h"

namespace {

struct Symbol {
    std::string type;
    std::string name;  // demangled, without a version suffix
};

// The dynamic symbols the library defines, by the nm of the toolchain that built it
// (aarch64-linux-gnu-nm for the arm64 preset: a program of this machine, run directly).
std::vector<Symbol> definedSymbols(bool demangle) {
    std::vector<std::string> argv = {OXA_TEST_NM, "-D", "--defined-only"};
    if (demangle) argv.push_back("-C");
    argv.push_back(OXA_TEST_LIBOXA);
    oxa_test::Process nm = oxa_test::Process::exec(argv);
    EXPECT_TRUE(nm.wait());
    EXPECT_EQ(0, nm.exitCode()) << nm.err();
    std::vector<Symbol> symbols;
    std::istringstream lines(nm.out());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string address, type;
        if (!(words >> address >> type)) continue;
        std::string name;
        std::getline(words >> std::ws, name);
        // A default version suffix ("name@@V") is not part of the name.
        symbols.push_back({type, name.substr(0, name.find('@'))});
    }
    return symbols;
}

TEST(LibraryExports, EntryPointIsTheOnlyUnmangledSymbol) {
    std::set<std::string> unmangled;
    std::string entryType;
    for (const Symbol& symbol : definedSymbols(false)) {
        if (symbol.name.rfind("_Z", 0) == 0) continue;
        unmangled.insert(symbol.name);
        if (symbol.name == "SceneKnowledgeProvider_notifyChange") entryType = symbol.type;
    }
    EXPECT_EQ(std::set<std::string>{"SceneKnowledgeProvider_notifyChange"}, unmangled);
    EXPECT_EQ("T", entryType) << "the entry point is a function in the text section";
}

TEST(LibraryExports, OnlyWhatAHostNeedsOfTheClasses) {
    const std::vector<Symbol> symbols = definedSymbols(true);
    const struct {
        const char* part;  // a part of a demangled name
        bool exported;
    } rows[] = {
            {"android::OrvexaService::OrvexaService()", true},
            {"typeinfo for android::OrvexaService", true},
            {"writeEventNotify", false},
            {"sPackageHash", false},
            {"rememberPackage", false},
            {"ProcessStatus", false},
            {"sForegroundPid", false},
            {"SceneKnowledgeReceiver", false},
            {"sLastMode", false},
            {"BnOrvexaService", false},
            {"OrvexaService::sendAppInfo", false},
    };
    for (const auto& row : rows) {
        bool found = false;
        for (const Symbol& symbol : symbols) {
            if (symbol.name.find(row.part) != std::string::npos) found = true;
        }
        EXPECT_EQ(row.exported, found) << row.part;
    }
}

}  // namespace
