// vantrel info FILE [--json]: the whole document of an M3D or M4D file.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "automation/geometry_queries.h"
#include "model/model3d_descr.h"
#include "platform/com/utf.h"
#include "tools/command.h"
#include "tools/output.h"

namespace vantrel::cli {
namespace {

// A small JSON writer: values are appended in order; the caller places the
// separators through Key/Item.
class Json {
 public:
  std::string text;

  void Begin(char c) {
    Separate();
    text.push_back(c);
    first_.push_back(true);
  }
  void End(char c) {
    first_.pop_back();
    text.push_back(c);
    if (!first_.empty()) first_.back() = false;
  }
  void Key(const char* name) {
    Separate();
    String(name);
    text.push_back(':');
    afterKey_ = true;
  }
  void Null() { Raw("null"); }
  void Bool(bool b) { Raw(b ? "true" : "false"); }
  void Number(double d) {
    if (!std::isfinite(d)) return Null();
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", d);
    Raw(buffer);
  }
  void Int(long long n) { Raw(std::to_string(n)); }
  void Str(const std::u16string& s) {
    Separate();
    String(ToUtf8(s));
    Done();
  }
  void Str(const char* s) {
    Separate();
    String(s);
    Done();
  }
  void Vector(const double* v) {
    Begin('[');
    for (int i = 0; i < 3; ++i) Number(v[i]);
    End(']');
  }

 private:
  void Separate() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (!first_.empty()) {
      if (!first_.back()) text.push_back(',');
      first_.back() = false;
    }
  }
  void Done() {}
  void Raw(const std::string& s) {
    Separate();
    text += s;
  }
  void String(const std::string& s) {
    text.push_back('"');
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
        text.push_back('\\');
        text.push_back(char(c));
      } else if (c < 0x20) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
        text += buffer;
      } else {
        text.push_back(char(c));
      }
    }
    text.push_back('"');
  }
  std::vector<bool> first_;
  bool afterKey_ = false;
};

// "bmp", "jpeg", "gif" from the first bytes of a picture file, else null.
const char* PictureFormat(const std::vector<uint8_t>& b) {
  if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return "bmp";
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpeg";
  if (b.size() >= 6 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F' && b[3] == '8') return "gif";
  return nullptr;
}

void Format(Json& j, const std::vector<uint8_t>& bytes) {
  if (const char* f = PictureFormat(bytes))
    j.Str(f);
  else
    j.Null();
}

bool HasRotation(const double* r) {
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs(r[i]) < 1e-5)) return true;
  return false;
}

void Previews(Json& j, const CPreviewDataHolder& holder) {
  j.Begin('[');
  for (uint32_t i = 0; i < holder.GetPreviewCount(); ++i) {
    const CPreviewData* p = holder.GetPreview(i);
    j.Begin('{');
    j.Key("Size");
    j.Int(p->Size);
    j.Key("format");
    Format(j, p->GetPictureBytes());
    j.End('}');
  }
  j.End(']');
}

void Body(Json& j, const CModel3DDescrBase& doc) {
  // The automation property is a signed long.
  j.Key("Version");
  j.Int(static_cast<int32_t>(doc.GetVersion()));
  j.Key("Attributes");
  j.Begin('{');
  for (const auto& [name, value] : doc.GetAttributeStore()) {
    j.Key(ToUtf8(name).c_str());
    j.Str(value);
  }
  j.End('}');

  const GeometryBytes* g = doc.GetGeometry();
  const uint8_t* data = g ? g->data() : nullptr;
  size_t size = g ? g->size() : 0;
  j.Key("GeometryType");
  j.Int(GeometryType(data, size));
  std::vector<GUID> textures;
  j.Key("UsedTextures");
  HRESULT hr = UsedTextures(data, size, &textures);
  if (SUCCEEDED(hr)) {
    j.Begin('[');
    for (const GUID& id : textures) j.Str(GuidText(id));
    j.End(']');
  } else {
    std::fprintf(stderr, "vantrel: warning: the triangle geometry cannot be read back: %s\n",
                 DescribeHResult(hr).c_str());
    j.Null();
  }
  std::vector<LONG> leoIds;
  j.Key("LeoIDs");
  if (SUCCEEDED(LeoIDs(data, size, &leoIds))) {
    j.Begin('[');
    for (LONG id : leoIds) j.Int(id);
    j.End(']');
  } else {
    j.Null();
  }

  const CLightEmittingObjData* leo = doc.GetLeoData();
  j.Key("LEODescrs");
  j.Begin('[');
  for (uint32_t i = 0; leo && i < leo->GetCount(); ++i) {
    const CLightEmittingObjData::CLEOData* r = leo->GetRecord(i);
    j.Begin('{');
    j.Key("Name");
    j.Str(r->Name);
    j.Key("Position");
    j.Vector(r->Position);
    j.Key("Rotation");
    j.Vector(r->Rotation);
    j.Key("Size");
    j.Vector(r->Size);
    j.Key("Shape2D");
    j.Int(r->Shape2D);
    j.Key("UseRotation");
    j.Bool(r->UseRotation);
    j.Key("HasRotation");
    j.Bool(HasRotation(r->Rotation));
    j.End('}');
  }
  j.End(']');

  j.Key("TextureDescrs");
  j.Begin('[');
  for (uint32_t i = 0; i < doc.GetTextureCount(); ++i) {
    const CTextureData* t = doc.GetTexture(i);
    const TextureParams& p = t->GetParams();
    j.Begin('{');
    j.Key("Name");
    j.Str(p.Name);
    j.Key("TextureID");
    j.Str(GuidText(p.TextureID));
    j.Key("Rho");
    j.Int(p.Rho);
    j.Key("BaseColor");
    j.Int(p.BaseColor);
    j.Key("Length");
    j.Number(p.Length);
    j.Key("Width");
    j.Number(p.Width);
    j.Key("Rotation");
    j.Number(p.Rotation);
    j.Key("Transparency");
    j.Int(p.Transparency);
    j.Key("Reflection");
    j.Int(p.Reflection);
    j.Key("Roughness");
    j.Int(p.Roughness);
    j.Key("MaterialFamily");
    j.Int(p.MaterialFamily);
    j.Key("TextureParamType");
    j.Int(p.TextureParamType);
    j.Key("SpectrumType");
    j.Int(p.Spectrum.Type);
    j.Key("SpectrumColorTemperature");
    j.Number(p.Spectrum.ColorTemperature);
    j.Key("previews");
    Previews(j, *t);
    j.Key("format");
    Format(j, t->GetPictureBytes());
    j.End('}');
  }
  j.End(']');
  j.Key("geometryBytes");
  j.Int(static_cast<long long>(size));
}

void Item(Json& j, const CDataItemDescr& item) {
  j.Begin('{');
  j.Key("Name");
  j.Str(item.GetM3DName());
  const TransformationData* t = item.GetTransformation();
  j.Key("Position");
  t ? j.Vector(t->position) : j.Null();
  j.Key("Rotation");
  t ? j.Vector(t->rotation) : j.Null();
  j.Key("Size");
  t ? j.Vector(t->size) : j.Null();
  const RotateParamsBlock* block = item.GetRotateParams();
  const char* axes[3] = {"XAxisRotateParams", "YAxisRotateParams", "ZAxisRotateParams"};
  for (int a = 0; a < 3; ++a) {
    j.Key(axes[a]);
    if (!block) {
      j.Null();
      continue;
    }
    const tagAxisRotateParameters& p = block->axes[a];
    j.Begin('{');
    j.Key("IsRotatable");
    j.Bool(p.bIsRotatable != 0);
    j.Key("Min");
    j.Number(p.dMin);
    j.Key("Max");
    j.Number(p.dMax);
    j.Key("Step");
    j.Number(p.dStep);
    j.Key("DefaultAngle");
    j.Number(p.dDefaultAngle);
    j.End('}');
  }
  j.Key("Rotatable");
  j.Bool(block != nullptr);
  Body(j, item);
  j.Key("leoDataSize");
  item.GetLeoData() ? j.Vector(item.GetLeoData()->size) : j.Null();
  j.End('}');
}

std::string InfoJson(const CModel3DDescr& doc) {
  Json j;
  j.Begin('{');
  Body(j, doc);
  j.Key("Size");
  doc.GetLeoData() ? j.Vector(doc.GetLeoData()->size) : j.Null();
  j.Key("Previews");
  Previews(j, doc);
  j.Key("DataItemDescrs");
  j.Begin('[');
  for (uint32_t i = 0; i < doc.GetDataItemCount(); ++i) Item(j, *doc.GetDataItem(i));
  j.End(']');
  j.Key("transformation");
  if (const TransformationData* t = doc.GetTransformation()) {
    j.Begin('{');
    j.Key("size");
    j.Vector(t->size);
    j.Key("position");
    j.Vector(t->position);
    j.Key("rotation");
    j.Vector(t->rotation);
    j.End('}');
  } else {
    j.Null();
  }
  j.End('}');
  return j.text;
}

// Plain text for people.
std::string Vec(const double* v) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%g, %g, %g", v[0], v[1], v[2]);
  return buffer;
}

void PrintBody(const CModel3DDescrBase& doc, const std::string& indent) {
  PrintOut("%sversion: %08X\n", indent.c_str(), doc.GetVersion());
  PrintOut("%sattributes:\n", indent.c_str());
  for (const auto& [name, value] : doc.GetAttributeStore())
    PrintOut("%s  %s = %s\n", indent.c_str(), ToUtf8(name).c_str(), ToUtf8(value).c_str());
  const GeometryBytes* g = doc.GetGeometry();
  const uint8_t* data = g ? g->data() : nullptr;
  size_t size = g ? g->size() : 0;
  static const char* kinds[] = {"none", "SAT volume", "triangle geometry"};
  LONG kind = GeometryType(data, size);
  PrintOut("%sgeometry: %s, %zu bytes\n", indent.c_str(), kinds[kind >= 0 && kind <= 2 ? kind : 0], size);
  std::vector<GUID> textures;
  HRESULT hr = UsedTextures(data, size, &textures);
  if (FAILED(hr)) {
    PrintOut("%sused textures: the triangle geometry cannot be read back: %s\n", indent.c_str(),
                DescribeHResult(hr).c_str());
  } else if (!textures.empty()) {
    PrintOut("%sused textures:", indent.c_str());
    for (const GUID& id : textures) PrintOut(" %s", GuidTextUtf8(id).c_str());
    PrintOut("\n");
  }
  std::vector<LONG> ids;
  if (SUCCEEDED(LeoIDs(data, size, &ids)) && !ids.empty()) {
    PrintOut("%sLEO ids:", indent.c_str());
    for (LONG id : ids) PrintOut(" %d", int(id));
    PrintOut("\n");
  }
  if (const TransformationData* t = doc.GetTransformation())
    PrintOut("%stransformation: size %s; position %s; rotation %s\n", indent.c_str(), Vec(t->size).c_str(),
                Vec(t->position).c_str(), Vec(t->rotation).c_str());
  if (const CLightEmittingObjData* leo = doc.GetLeoData()) {
    PrintOut("%ssize: %s\n", indent.c_str(), Vec(leo->size).c_str());
    PrintOut("%sLEOs: %u\n", indent.c_str(), leo->GetCount());
    for (uint32_t i = 0; i < leo->GetCount(); ++i) {
      const CLightEmittingObjData::CLEOData* r = leo->GetRecord(i);
      PrintOut("%s  [%u] %s: position %s; rotation %s; size %s; shape %d%s\n", indent.c_str(), i,
                  ToUtf8(r->Name).c_str(), Vec(r->Position).c_str(), Vec(r->Rotation).c_str(), Vec(r->Size).c_str(),
                  int(r->Shape2D), r->UseRotation ? "; uses rotation" : "");
    }
  }
  if (doc.GetTextureCount()) PrintOut("%stextures: %u\n", indent.c_str(), doc.GetTextureCount());
  for (uint32_t i = 0; i < doc.GetTextureCount(); ++i) {
    const CTextureData* t = doc.GetTexture(i);
    const TextureParams& p = t->GetParams();
    const char* format = PictureFormat(t->GetPictureBytes());
    PrintOut("%s  [%u] %s %s: %s picture, %zu bytes; rho %d; colour 0x%06X; %g x %g; %u previews\n",
                indent.c_str(), i, ToUtf8(p.Name).c_str(), GuidTextUtf8(p.TextureID).c_str(),
                format ? format : "unknown", t->GetPictureBytes().size(), int(p.Rho), unsigned(p.BaseColor), p.Length,
                p.Width, t->GetPreviewCount());
  }
}

int RunInfo(const Args& args) {
  std::string file;
  bool json = false;
  OptionScan options;
  for (const std::string& a : args) {
    if (options.EndsOptions(a))
      continue;
    else if (options.Is(a, "--json"))
      json = true;
    else if (options.IsOption(a))
      throw UsageError{"unknown option '" + a + "'"};
    else if (file.empty())
      file = a;
    else
      throw UsageError{"more than one FILE given"};
  }
  if (file.empty()) throw UsageError{"no FILE given"};

  CModel3DDescr doc;
  std::u16string path = FromUtf8(file);
  HRESULT hr = doc.LoadFromFile(path.c_str());
  if (FAILED(hr)) return ReportFailure("cannot load " + file, hr);
  for (const LoadIssue& issue : doc.GetLoadIssues())
    std::fprintf(stderr, "vantrel: warning: %s: %s could not be read and is left out: %s\n", file.c_str(),
                 ToUtf8(issue.element).c_str(), DescribeHResult(issue.hr).c_str());

  if (json) {
    PrintOut("%s\n", InfoJson(doc).c_str());
    return kExitOk;
  }
  PrintOut("%s: %s\n", file.c_str(), doc.GetDataItemCount() ? "composite (M4D)" : "one body (M3D)");
  PrintBody(doc, "");
  if (doc.GetPreviewCount()) {
    PrintOut("previews:");
    for (uint32_t i = 0; i < doc.GetPreviewCount(); ++i) PrintOut(" %d", int(doc.GetPreview(i)->Size));
    PrintOut("\n");
  }
  if (doc.GetDataItemCount()) PrintOut("data items: %u\n", doc.GetDataItemCount());
  for (uint32_t i = 0; i < doc.GetDataItemCount(); ++i) {
    const CDataItemDescr* item = doc.GetDataItem(i);
    std::u16string name = item->GetM3DName();
    PrintOut("  [%u] %s\n", i, name.empty() ? "(no name)" : ToUtf8(name).c_str());
    if (const RotateParamsBlock* b = item->GetRotateParams()) {
      const char axes[] = "XYZ";
      for (int a = 0; a < 3; ++a) {
        const tagAxisRotateParameters& p = b->axes[a];
        PrintOut("    rotation %c: %s, %g to %g, step %g, default %g\n", axes[a],
                    p.bIsRotatable ? "rotatable" : "fixed", p.dMin, p.dMax, p.dStep, p.dDefaultAngle);
      }
    }
    PrintBody(*item, "    ");
  }
  return kExitOk;
}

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
