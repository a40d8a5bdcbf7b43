/*
 * Leaves the choice of test to the registry; its result is the exit code.
 */
#include "support/test_registry.h"

int main(int argc, char **argv) { return vv::test::runRegisteredTest(argc, argv); }
