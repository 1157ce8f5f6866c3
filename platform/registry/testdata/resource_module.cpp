// A module for the tests of the resource calls. Its resource table comes from
// vantrel_embed_resources; its code is a marker whose address is in the module.
extern "C" __attribute__((visibility("default"))) int vantrel_resource_module_marker() { return 42; }
