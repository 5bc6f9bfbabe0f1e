// A library without a class-object entry, for the tests.
extern "C" __attribute__((visibility("default"))) int QvTestNothingHere() { return 0; }
