// A test-only bundle that exports no REALPluginMain.
extern "C" __attribute__((visibility("default"))) int NotAPlugin(void) { return 1; }
