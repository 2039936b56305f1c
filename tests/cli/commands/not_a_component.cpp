// A loadable library that is not a kxmpmeta component: it has no factory.
extern "C" __attribute__((visibility("default"))) int kxmpmeta_test_not_a_component() { return 1; }
