#pragma once
// The tests of one area share one program: each tst_*.cpp registers its test class under its file
// name instead of defining main(), and the program runs the class its first argument names, in a
// process of its own as before. It comes ahead of each test source (included first, or in the
// precompiled header), so a test keeps the usual QTEST_MAIN / QTEST_GUILESS_MAIN line.
#include <QTest>

namespace vv::test {

using TestEntry = int (*)(int argc, char **argv);

struct TestRegistration {
    TestRegistration(const char *sourceFile, TestEntry entry);
};

// Runs the test named by argv[1] ("tst_log") with the remaining arguments.
int runRegisteredTest(int argc, char **argv);

} // namespace vv::test

#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                                            \
    static int vvRunTest_##TestObject(int argc, char *argv[])                                                          \
    {                                                                                                                  \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                             \
        __VA_ARGS__                                                                                                    \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }                                                                                                                  \
    static const ::vv::test::TestRegistration vvTestRegistration_##TestObject(__FILE__, &vvRunTest_##TestObject);
