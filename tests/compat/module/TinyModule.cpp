// A minimal loadable library for the dynamic-loading tests.
extern "C" __attribute__((visibility("default"))) int vektest_module_answer() { return 42; }
