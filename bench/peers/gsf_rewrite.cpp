// The peer of a document re-save: libgsf reads every storage and stream of a
// compound file and writes them all to a new one.
//   gsf-rewrite IN OUT
#include <gsf/gsf.h>

#include <cstdio>
#include <vector>

namespace {

// Copies a compound file by walking its tree: storages recurse, and streams are read whole into
// memory and written out under the same name. The first failure stops the walk and passes up
// through every level to the exit status, after the objects opened at each level are released.
bool Copy(GsfInfile* from, GsfOutfile* to) {
  const int count = gsf_infile_num_children(from);
  for (int i = 0; i < count; ++i) {
    GsfInput* child = gsf_infile_child_by_index(from, i);
    if (!child) return false;
    // A stream in a compound file can also be a GsfInfile, with a negative child count; an empty
    // storage has 0 and stays a storage.
    const bool storage = GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0;
    GsfOutput* out = gsf_outfile_new_child(to, gsf_infile_name_by_index(from, i), storage);
    bool ok = out != nullptr;
    if (ok && storage) {
      ok = Copy(GSF_INFILE(child), GSF_OUTFILE(out));
    } else if (ok) {
      std::vector<guint8> bytes(static_cast<size_t>(gsf_input_size(child)));
      // An empty stream needs no read or write and counts as copied.
      ok = bytes.empty() || (gsf_input_read(child, bytes.size(), bytes.data()) &&
                             gsf_output_write(out, bytes.size(), bytes.data()));
    }
    // The close comes first in the expression so that it runs even after a failed copy.
    if (out) ok = gsf_output_close(out) && ok;
    if (out) g_object_unref(out);
    g_object_unref(child);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gsf-rewrite IN OUT\n");
    return 2;
  }
  gsf_init();
  GsfInput* input = gsf_input_stdio_new(argv[1], nullptr);
  GsfInfile* infile = input ? gsf_infile_msole_new(input, nullptr) : nullptr;
  GsfOutput* output = gsf_output_stdio_new(argv[2], nullptr);
  GsfOutfile* outfile = output ? gsf_outfile_msole_new(output) : nullptr;
  bool ok = infile && outfile && Copy(infile, outfile);
  if (outfile) ok = gsf_output_close(GSF_OUTPUT(outfile)) && ok;
  if (outfile) g_object_unref(outfile);
  if (output) g_object_unref(output);
  if (infile) g_object_unref(infile);
  if (input) g_object_unref(input);
  return ok ? 0 : 1;
}
