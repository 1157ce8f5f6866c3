// vantrel info FILE [--json]: the whole document of an M3D or M4D file, read
// through its descriptor object into one view, shown as text or as JSON.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/com/utf.h"
#include "tools/arguments.h"
#include "tools/command.h"
#include "tools/descriptor_document.h"
#include "tools/document_edit.h"
#include "tools/document_view.h"
#include "tools/json_writer.h"
#include "tools/output.h"

namespace vantrel::cli {
namespace {

// JSON: PascalCase keys are automation property names, camelCase keys extras.
void Vector(JsonWriter& j, const Vector3& v) {
  j.BeginArray();
  for (double d : v) j.Number(d);
  j.EndArray();
}

// Absent values become null instead of being left out, so a reader finds the same keys in each
// object.
void OptionalVector(JsonWriter& j, const std::optional<Vector3>& v) { v ? Vector(j, *v) : j.Null(); }

// A null pointer stands for a format that is not known and becomes a JSON null.
void Format(JsonWriter& j, const char* format) { format ? j.String(format) : j.Null(); }

void Previews(JsonWriter& j, const std::vector<PreviewView>& previews) {
  j.BeginArray();
  for (const PreviewView& p : previews) {
    j.BeginObject();
    j.Key("Size");
    j.Integer(p.size);
    j.Key("format");
    Format(j, p.format);
    j.EndObject();
  }
  j.EndArray();
}

// Writes its keys into the object that the caller has open and neither begins nor ends one. The
// document and each data item go through here, so a new key shows up in both and must not clash
// with the keys that InfoJson and Item add.
void Body(JsonWriter& j, const BodyView& body) {
  j.Key("Version");
  j.Integer(body.version);
  j.Key("Attributes");
  j.BeginObject();
  for (const auto& [name, value] : body.attributes) {
    // Attribute names come from the document and serve as keys in an object of their own, where
    // they cannot collide with the fixed ones.
    j.Key(name);
    j.String(value);
  }
  j.EndObject();
  j.Key("GeometryType");
  j.Integer(body.geometryType);
  j.Key("UsedTextures");
  // A list that could not be read becomes null, while an empty array means it was read and holds
  // nothing.
  if (SUCCEEDED(body.usedTexturesResult)) {
    j.BeginArray();
    for (const std::u16string& id : body.usedTextures) j.String(id);
    j.EndArray();
  } else {
    // The warning goes to stderr, which leaves stdout a single JSON value for a program to parse.
    std::fprintf(stderr, "vantrel: warning: the triangle geometry cannot be read back: %s\n",
                 DescribeHResult(body.usedTexturesResult).c_str());
    j.Null();
  }
  j.Key("LeoIDs");
  // The same rule as for the textures, but without a warning.
  if (SUCCEEDED(body.leoIdsResult)) {
    j.BeginArray();
    for (int32_t id : body.leoIds) j.Integer(id);
    j.EndArray();
  } else {
    j.Null();
  }

  j.Key("LEODescrs");
  j.BeginArray();
  for (const LeoView& r : body.leos) {
    j.BeginObject();
    j.Key("Name");
    j.String(r.name);
    j.Key("Position");
    Vector(j, r.position);
    j.Key("Rotation");
    Vector(j, r.rotation);
    j.Key("Size");
    Vector(j, r.size);
    j.Key("Shape2D");
    j.Integer(r.shape2D);
    j.Key("UseRotation");
    j.Bool(r.useRotation);
    j.Key("HasRotation");
    j.Bool(r.hasRotation);
    j.EndObject();
  }
  j.EndArray();

  j.Key("TextureDescrs");
  j.BeginArray();
  for (const TextureView& t : body.textures) {
    j.BeginObject();
    j.Key("Name");
    j.String(t.name);
    j.Key("TextureID");
    j.String(t.textureId);
    j.Key("Rho");
    j.Integer(t.rho);
    j.Key("BaseColor");
    j.Integer(t.baseColor);
    j.Key("Length");
    j.Number(t.length);
    j.Key("Width");
    j.Number(t.width);
    j.Key("Rotation");
    j.Number(t.rotation);
    j.Key("Transparency");
    j.Integer(t.transparency);
    j.Key("Reflection");
    j.Integer(t.reflection);
    j.Key("Roughness");
    j.Integer(t.roughness);
    j.Key("MaterialFamily");
    j.Integer(t.materialFamily);
    j.Key("TextureParamType");
    j.Integer(t.textureParamType);
    j.Key("SpectrumType");
    j.Integer(t.spectrumType);
    j.Key("SpectrumColorTemperature");
    j.Number(t.spectrumColorTemperature);
    j.Key("previews");
    Previews(j, t.previews);
    j.Key("format");
    Format(j, t.format);
    j.EndObject();
  }
  j.EndArray();
  j.Key("geometryBytes");
  // The size is cast to the signed type that the writer is given here.
  j.Integer(static_cast<long long>(body.geometryBytes));
}

void Item(JsonWriter& j, const DataItemView& item) {
  // In a data item, Position, Rotation and Size come from the body's transformation and are all
  // null without one. The LEO size goes under leoDataSize, whereas in the document itself "Size"
  // is that LEO size.
  const std::optional<TransformationView>& t = item.body.transformation;
  j.BeginObject();
  j.Key("Name");
  j.String(item.name);
  j.Key("Position");
  t ? Vector(j, t->position) : j.Null();
  j.Key("Rotation");
  t ? Vector(j, t->rotation) : j.Null();
  j.Key("Size");
  t ? Vector(j, t->size) : j.Null();
  const char* axes[3] = {"XAxisRotateParams", "YAxisRotateParams", "ZAxisRotateParams"};
  // The index picks the key and the parameters alike, so axes must keep the order X, Y, Z of
  // rotateParams.
  for (int a = 0; a < 3; ++a) {
    j.Key(axes[a]);
    // The three axis keys are written even without parameters, each as null.
    if (!item.rotateParams) {
      j.Null();
      continue;
    }
    const AxisView& p = (*item.rotateParams)[a];
    j.BeginObject();
    j.Key("IsRotatable");
    j.Bool(p.rotatable);
    j.Key("Min");
    j.Number(p.min);
    j.Key("Max");
    j.Number(p.max);
    j.Key("Step");
    j.Number(p.step);
    j.Key("DefaultAngle");
    j.Number(p.defaultAngle);
    j.EndObject();
  }
  j.Key("Rotatable");
  // Tells whether the item has rotation parameters at all; whether one axis may turn is that
  // axis's IsRotatable.
  j.Bool(item.rotateParams.has_value());
  Body(j, item.body);
  j.Key("leoDataSize");
  OptionalVector(j, item.body.leoDataSize);
  j.EndObject();
}

// Builds the whole text in memory and returns it, so nothing is printed until the object is
// complete. Each Key must be followed by exactly one value.
std::string InfoJson(const DocumentView& doc) {
  JsonWriter j;
  j.BeginObject();
  Body(j, doc.body);
  j.Key("Size");
  OptionalVector(j, doc.body.leoDataSize);
  j.Key("Previews");
  Previews(j, doc.previews);
  j.Key("DataItemDescrs");
  j.BeginArray();
  for (const DataItemView& item : doc.items) Item(j, item);
  j.EndArray();
  j.Key("transformation");
  // The keys are lower case here because "Size" at this level is already taken by the LEO size.
  if (const std::optional<TransformationView>& t = doc.body.transformation) {
    j.BeginObject();
    j.Key("size");
    Vector(j, t->size);
    j.Key("position");
    Vector(j, t->position);
    j.Key("rotation");
    Vector(j, t->rotation);
    j.EndObject();
  } else {
    j.Null();
  }
  j.EndObject();
  return j.Text();
}

// Plain text for people.
std::string Vec(const Vector3& v) {
  char buffer[128];
  // %g keeps six significant digits, so 1234567 shows as 1.23457e+06. Each number takes at most 13
  // characters, so three of them with their separators fit well within the buffer.
  std::snprintf(buffer, sizeof buffer, "%g, %g, %g", v[0], v[1], v[2]);
  return buffer;
}

// Serves the document with an empty indent and each data item with four spaces. Most parts are
// left out when they are empty, unlike in the JSON, where the keys stay.
void PrintBody(const BodyView& body, const std::string& indent) {
  const char* in = indent.c_str();
  // The cast shows the bits of the version as eight hex digits, so a negative value such as -1
  // prints as FFFFFFFF.
  PrintOut("%sversion: %08X\n", in, static_cast<uint32_t>(body.version));
  PrintOut("%sattributes:\n", in);
  for (const auto& [name, value] : body.attributes)
    PrintOut("%s  %s = %s\n", in, ToUtf8(name).c_str(), ToUtf8(value).c_str());
  static const char* kinds[] = {"none", "SAT volume", "triangle geometry"};
  const int32_t kind = body.geometryType;
  // The type is used as an index, so a value outside 0 to 2 is shown as "none" instead of reading
  // past the table.
  PrintOut("%sgeometry: %s, %zu bytes\n", in, kinds[kind >= 0 && kind <= 2 ? kind : 0], body.geometryBytes);
  // Here the failure is part of the text on stdout, as no program has to parse it.
  if (FAILED(body.usedTexturesResult)) {
    PrintOut("%sused textures: the triangle geometry cannot be read back: %s\n", in,
             DescribeHResult(body.usedTexturesResult).c_str());
  } else if (!body.usedTextures.empty()) {
    PrintOut("%sused textures:", in);
    for (const std::u16string& id : body.usedTextures) PrintOut(" %s", ToUtf8(id).c_str());
    PrintOut("\n");
  }
  // Ids that could not be read give no line, just like an empty list; the JSON output tells the
  // two cases apart.
  if (SUCCEEDED(body.leoIdsResult) && !body.leoIds.empty()) {
    PrintOut("%sLEO ids:", in);
    for (int32_t id : body.leoIds) PrintOut(" %d", int(id));
    PrintOut("\n");
  }
  if (const std::optional<TransformationView>& t = body.transformation)
    PrintOut("%stransformation: size %s; position %s; rotation %s\n", in, Vec(t->size).c_str(),
             Vec(t->position).c_str(), Vec(t->rotation).c_str());
  // The LEO size decides whether the LEOs are listed: without it neither the size nor the list is
  // printed.
  if (body.leoDataSize) {
    PrintOut("%ssize: %s\n", in, Vec(*body.leoDataSize).c_str());
    PrintOut("%sLEOs: %zu\n", in, body.leos.size());
    for (size_t i = 0; i < body.leos.size(); ++i) {
      const LeoView& r = body.leos[i];
      PrintOut("%s  [%zu] %s: position %s; rotation %s; size %s; shape %d%s\n", in, i, ToUtf8(r.name).c_str(),
               Vec(r.position).c_str(), Vec(r.rotation).c_str(), Vec(r.size).c_str(), int(r.shape2D),
               r.useRotation ? "; uses rotation" : "");
    }
  }
  if (!body.textures.empty()) PrintOut("%stextures: %zu\n", in, body.textures.size());
  for (size_t i = 0; i < body.textures.size(); ++i) {
    const TextureView& t = body.textures[i];
    // The colour is padded to six hex digits, so 255 shows as 0x0000FF. A null format must be
    // replaced before it reaches %s.
    PrintOut("%s  [%zu] %s %s: %s picture, %zu bytes; rho %d; colour 0x%06X; %g x %g; %zu previews\n", in, i,
             ToUtf8(t.name).c_str(), ToUtf8(t.textureId).c_str(), t.format ? t.format : "unknown", t.pictureBytes,
             int(t.rho), unsigned(t.baseColor), t.length, t.width, t.previews.size());
  }
}

void PrintText(const std::string& file, const DocumentView& doc) {
  // The label follows from the data items in the view, not from the extension of the file name.
  PrintOut("%s: %s\n", file.c_str(), doc.items.empty() ? "one body (M3D)" : "composite (M4D)");
  PrintBody(doc.body, "");
  if (!doc.previews.empty()) {
    PrintOut("previews:");
    for (const PreviewView& p : doc.previews) PrintOut(" %d", int(p.size));
    PrintOut("\n");
  }
  if (!doc.items.empty()) PrintOut("data items: %zu\n", doc.items.size());
  for (size_t i = 0; i < doc.items.size(); ++i) {
    const DataItemView& item = doc.items[i];
    // The number in brackets counts from 0, as the collections do.
    PrintOut("  [%zu] %s\n", i, item.name.empty() ? "(no name)" : ToUtf8(item.name).c_str());
    if (item.rotateParams) {
      const char axes[] = "XYZ";
      for (int a = 0; a < 3; ++a) {
        const AxisView& p = (*item.rotateParams)[a];
        // The letter and the parameters share one index, so X belongs to the first entry.
        PrintOut("    rotation %c: %s, %g to %g, step %g, default %g\n", axes[a], p.rotatable ? "rotatable" : "fixed",
                 p.min, p.max, p.step, p.defaultAngle);
      }
    }
    PrintBody(item.body, "    ");
  }
}

// Runs in three stages: open and load the file, copy it into a DocumentView, print the view. Both
// output forms use the same view, so they cannot differ in what was read.
int RunInfo(const Args& args) {
  const ParsedArguments given = ParseArguments(args, {{"--json"}});
  if (given.Operands().empty()) throw UsageError{"no FILE given"};
  if (given.Operands().size() > 1) throw UsageError{"more than one FILE given"};
  const std::string& file = given.Operands()[0];

  // One open of the file tells the descriptor's class and serves the load.
  const std::u16string path = FromUtf8(file);
  ComPtr<IStorage> storage;
  HRESULT opened = CModel3DDescr::OpenFile(path.c_str(), storage.put());
  // A file that cannot be opened ends here, before a descriptor class is chosen from its storage.
  if (FAILED(opened)) return ReportFailure("cannot load " + file, opened);
  DescriptorDocument doc;
  // The callback refers to storage, path and file by reference, so they must outlive its use. It
  // reports a failed load itself, because the HRESULT is known there and only an exit status is
  // passed on.
  int status = doc.Open(DescriptorClassOfContent(storage.get()), file, [&](CModel3DDescr& document) {
    const HRESULT hr = document.LoadFromOpenFile(storage.get(), path.c_str());
    if (FAILED(hr)) return ReportFailure("cannot load " + file, hr);
    WarnOfLeftOut(file, document);
    return kExitOk;
  });
  if (status != kExitOk) return status;
  DocumentView view;
  // Reads all that is shown before the first line is printed, so a failure here leaves no
  // half-finished output on stdout.
  HRESULT hr = BuildDocumentView(doc, &view);
  if (FAILED(hr)) return ReportFailure("cannot read " + file, hr);

  if (given.Has("--json")) {
    PrintOut("%s\n", InfoJson(view).c_str());
    return kExitOk;
  }
  PrintText(file, view);
  return kExitOk;
}

// The constructor of this otherwise unused object registers the command. The key names in the help
// text are a promise to scripts, so renaming a key in Body, Item or InfoJson breaks their readers.
const CommandRegistration kInfo({
    "info",
    "info FILE [--json]",
    "Loads an M3D or M4D file and shows the whole document: attributes,\n"
    "geometry, LEOs, textures, previews and data items.\n"
    "\n"
    "  --json   one JSON object. PascalCase keys are the automation property\n"
    "           names and mean what those properties return; camelCase keys\n"
    "           are extras (geometryBytes, transformation, leoDataSize,\n"
    "           previews and format of textures and previews).\n"
    "\n"
    "Members present in the file that cannot be read are left out of the\n"
    "document; each is named in a warning on stderr.\n",
    RunInfo,
});

}  // namespace
}  // namespace vantrel::cli
