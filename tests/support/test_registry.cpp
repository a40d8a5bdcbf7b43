/*
 * Keeps one process-wide map from test name to entry function. TestRegistration objects fill it
 * while static objects are constructed, and runRegisteredTest reads it once main() has started.
 */
#include "support/test_registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace vv::test {
namespace {

std::map<std::string, TestEntry> &registry()
{
    // Built on the first call, so a registration in another source file can't reach the map before
    // it exists, whatever order the static objects are constructed in.
    static std::map<std::string, TestEntry> tests;
    return tests;
}

std::string testName(const char *sourceFile)
{
    // "tests/core/tst_log.cpp" becomes "tst_log".
    std::string name = sourceFile;
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (const auto dot = name.rfind('.'); dot != std::string::npos)
        name.erase(dot);
    return name;
}

} // namespace

TestRegistration::TestRegistration(const char *sourceFile, TestEntry entry)
{
    const bool fresh = registry().emplace(testName(sourceFile), entry).second;
    if (!fresh) {
        std::fprintf(stderr, "two tests are named %s\n", testName(sourceFile).c_str());
        std::abort();
    }
}

int runRegisteredTest(int argc, char **argv)
{
    const auto found = argc >= 2 ? registry().find(argv[1]) : registry().end();
    if (found == registry().end()) {
        std::fprintf(stderr, "usage: %s TEST [Qt Test options]; the tests:\n", argc ? argv[0] : "tests");
        for (const auto &[name, entry] : registry())
            std::fprintf(stderr, "  %s\n", name.c_str());
        return 2;
    }
    // The test sees the program's name and its own options, as it would as a program of its own.
    std::vector<char *> args{argv[0]};
    // The test's name is dropped: "prog tst_log -v2" becomes prog, -v2 and a closing null, which
    // the count of 2 passed below leaves out.
    args.insert(args.end(), argv + 2, argv + argc);
    args.push_back(nullptr);
    return found->second(static_cast<int>(args.size()) - 1, args.data());
}

} // namespace vv::test
