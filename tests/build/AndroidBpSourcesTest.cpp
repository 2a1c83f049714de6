// Android.bp and CMake build the same library and host from the same sources: a file added to
// one build and not the other builds on this workstation and fails in a platform tree, or the
// other way round. CMake's lists come from its targets themselves, written at configure time.

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

using Sources = std::map<std::string, std::set<std::string>>;

std::string readFile(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The srcs of each module of an Android.bp text, by module name.
Sources bpSources(const std::string& bp) {
    Sources found;
    const std::regex module(R"(\n(cc_\w+)\s*\{)");
    for (auto it = std::sregex_iterator(bp.begin(), bp.end(), module); it != std::sregex_iterator();
         ++it) {
        const size_t start = size_t(it->position(0) + it->length(0));
        const size_t end = bp.find("\n}", start);
        const std::string body = bp.substr(start, end - start);
        std::smatch name, srcs;
        if (!std::regex_search(body, name, std::regex(R"re(\n\s*name:\s*"([^"]+)")re"))) continue;
        if (!std::regex_search(body, srcs, std::regex(R"re(\n\s*srcs:\s*\[([^\]]*)\])re")))
            continue;
        std::set<std::string>& files = found[name[1]];
        const std::string list = srcs[1];
        const std::regex quoted(R"re("([^"]+)")re");
        for (auto f = std::sregex_iterator(list.begin(), list.end(), quoted);
             f != std::sregex_iterator(); ++f) {
            files.insert((*f)[1]);
        }
    }
    return found;
}

// "module folder file file ..." lines, the files relative to the folder or absolute, made
// relative to the source tree.
Sources cmakeSources(const std::string& text, const std::string& root) {
    Sources found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string module, folder, file;
        if (!(words >> module >> folder)) continue;
        std::set<std::string>& files = found[module];
        while (words >> file) {
            if (file[0] != '/') file.insert(0, folder + "/");
            if (file.compare(0, root.size() + 1, root + "/") == 0) file.erase(0, root.size() + 1);
            files.insert(file);
        }
    }
    return found;
}

}  // namespace

TEST(AndroidBpSourcesTest, ModulesListTheSourcesOfTheirCMakeTargets) {
    const Sources cmake = cmakeSources(readFile(OXA_CMAKE_SOURCES), OXA_SOURCE_DIR);
    const Sources bp = bpSources(readFile(OXA_ANDROID_BP));
    ASSERT_EQ(3u, cmake.size()) << "the configure step wrote no source lists";
    for (const auto& [module, files] : cmake) {
        ASSERT_TRUE(bp.count(module)) << module << " is not a module of Android.bp";
        EXPECT_EQ(files, bp.at(module)) << module;
    }
}

// The reader itself, on a text where a source is missing from one side.
TEST(AndroidBpSourcesTest, ReaderSeesEachModulesOwnList) {
    const Sources bp = bpSources(R"(
cc_defaults {
    name: "d",
    cflags: ["-Wall"],
}

cc_library_shared {
    name: "liboxa",
    srcs: [
        "a/One.cpp",
        "b/Two.cpp",
    ],
}

cc_binary {
    name: "orvexa-host",
    srcs: ["tools/main.cpp"],
}
)");
    const Sources expected = {{"liboxa", {"a/One.cpp", "b/Two.cpp"}},
                              {"orvexa-host", {"tools/main.cpp"}}};
    EXPECT_EQ(expected, bp);
}
