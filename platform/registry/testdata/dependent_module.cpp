// A module without resources that depends on one with resources: looking up
// its resources must not find those of the module it depends on.
extern "C" int vantrel_resource_module_marker();
extern "C" __attribute__((visibility("default"))) int vantrel_dependent_module_marker() {
  return vantrel_resource_module_marker() + 1;
}
