// The XML form of the documents: a "Model3D" element with the attributes,
// the geometry as a bin.base64 typed value, the LEO records, the
// transformation and, for a data item, the rotation limits. Textures,
// previews and data items are not part of it.
#include "model/descriptor_xml.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "model/data_item_descr.h"
#include "model/model3d_descr.h"
#include "platform/com/crt_number_text.h"
#include "platform/com/guarded_call.h"
#include "platform/com/owners.h"
#include "platform/com/utf.h"
#include "platform/xml/xmldom.h"

namespace {

constexpr char16_t kModel3DElement[] = u"Model3D";
constexpr char16_t kLeoElement[] = u"LightEmittingObjData";
// Indexed like RotateParamsBlock::axes, so the order here ties each element name to its axis on
// saving and on loading.
constexpr char16_t kAxisElements[3][16] = {u"XAxisParameters", u"YAxisParameters", u"ZAxisParameters"};
// Three triples in the order size, position, rotation. SetVector9 and the readers take entry i as
// component i % 3 of triple i / 3, so PosZ at 5 is position[2]. The first three also name the LEO
// data's own size on the model element.
constexpr const char16_t* kVectorNames[9] = {u"SizeX", u"SizeY", u"SizeZ", u"PosX", u"PosY",
                                             u"PosZ",  u"RotX",  u"RotY",  u"RotZ"};

std::u16string Ascii(const char* text) {
  std::u16string out;
  for (; *text; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
  return out;
}

// Puts 0x7F for a unit outside ASCII instead of cutting it to its low byte. U+0131 cut that way
// would be 0x31, the digit 1; as 0x7F it ends the number in ParseXmlInt.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '\x7f');
  return out;
}

// The XML form leaves out what the DOM refuses (a name that is no XML name,
// say) and goes on; a DOM call that lacks memory fails the whole form
// instead: Checked throws, and SaveToXml or LoadFromXml answers it.
HRESULT Checked(HRESULT hr) {
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  return hr;
}

// An attribute that the DOM refuses comes back as a failure code, which the callers here drop to
// go on with the next one; a lack of memory throws.
HRESULT SetText(IXMLDOMElement* element, const char16_t* name, const std::u16string& value) {
  BStr copy = BStr::Copy(value);
  if (!copy) throw std::bad_alloc();
  Variant text;
  text->vt = VT_BSTR;
  // The variant takes over the BSTR, so copy has to let go of it, or it would be freed twice.
  text->bstrVal = copy.release();
  return Checked(element->setAttribute(name, *text.get()));
}

HRESULT SetInt(IXMLDOMElement* element, const char16_t* name, int32_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return Checked(element->setAttribute(name, v));
}

HRESULT SetDouble(IXMLDOMElement* element, const char16_t* name, double value, int decimals) {
  return SetText(element, name, FormatXmlDouble(value, decimals));
}

// The attribute's text; false when it is missing.
bool GetText(IXMLDOMElement* element, const char16_t* name, std::u16string* value) {
  Variant v;
  // A missing attribute is answered with S_FALSE, which is a success code, so only S_OK counts.
  // The text is taken by SysStringLen and not up to a first zero unit.
  if (Checked(element->getAttribute(name, v.put())) != S_OK || v->vt != VT_BSTR || !v->bstrVal) return false;
  *value = std::u16string(v->bstrVal, SysStringLen(v->bstrVal));
  return true;
}

// Leaves the value alone when the attribute is missing, so the result is then what the caller put
// there; text without a number gives 0.0 instead.
void GetDouble(IXMLDOMElement* element, const char16_t* name, double* value) {
  std::u16string text;
  if (GetText(element, name, &text)) *value = ParseXmlDouble(text);
}

void GetInt(IXMLDOMElement* element, const char16_t* name, int32_t* value) {
  std::u16string text;
  if (GetText(element, name, &text)) *value = ParseXmlInt(text);
}

// Creates an element under parent, appended after its present children.
HRESULT AppendElement(IXMLDOMDocument* document, IXMLDOMNode* parent, const char16_t* name, IXMLDOMElement** out) {
  *out = nullptr;
  VARIANT type;
  VariantInit(&type);
  type.vt = VT_I4;
  type.lVal = NODE_ELEMENT;
  ComPtr<IXMLDOMNode> node;
  HRESULT hr = Checked(document->createNode(type, name, nullptr, node.put()));
  if (FAILED(hr)) return hr;
  VARIANT none;
  VariantInit(&none);
  ComPtr<IXMLDOMNode> inserted;
  hr = Checked(parent->insertBefore(node.get(), none, inserted.put()));
  if (FAILED(hr)) return hr;
  return inserted->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(out));
}

void SetVector9(IXMLDOMElement* element, const double* size, const double* position, const double* rotation) {
  const double* parts[3] = {size, position, rotation};
  for (int i = 0; i < 9; ++i) SetDouble(element, kVectorNames[i], parts[i / 3][i % 3], 3);
}

struct Child {
  std::u16string name;
  ComPtr<IXMLDOMNode> node;
};

// The child nodes with their names; a name that cannot be read fails.
HRESULT Children(IXMLDOMNode* node, std::vector<Child>* out) {
  ComPtr<IXMLDOMNodeList> list;
  HRESULT hr = Checked(node->get_childNodes(list.put()));
  if (FAILED(hr)) return hr;
  LONG length = 0;
  list->get_length(&length);
  for (LONG i = 0; i < length; ++i) {
    Child child;
    if (Checked(list->get_item(i, child.node.put())) != S_OK) continue;
    BStr name;
    hr = Checked(child.node->get_nodeName(name.put()));
    if (FAILED(hr)) return hr;
    child.name = name.str();
    out->push_back(std::move(child));
  }
  return S_OK;
}

// Null for a node that is no element, such as text or a comment; the callers test for it before
// reading.
ComPtr<IXMLDOMElement> AsElement(const ComPtr<IXMLDOMNode>& node) {
  ComPtr<IXMLDOMElement> element;
  node.As(IID_IXMLDOMElement, &element);
  return element;
}

// Clears first, so of several Attributes elements only the entries of the last remain: A='1'
// followed by B='2' leaves B alone. A value that is no string is kept as empty text under its
// name.
void ReadAttributeStore(IXMLDOMNode* node, AttributeStore* store) {
  store->clear();
  ComPtr<IXMLDOMNamedNodeMap> map;
  if (Checked(node->get_attributes(map.put())) != S_OK) return;
  LONG length = 0;
  map->get_length(&length);
  for (LONG i = 0; i < length; ++i) {
    ComPtr<IXMLDOMNode> attribute;
    if (Checked(map->get_item(i, attribute.put())) != S_OK) continue;
    BStr name;
    if (FAILED(Checked(attribute->get_nodeName(name.put())))) continue;
    Variant value;
    std::u16string text;
    if (SUCCEEDED(Checked(attribute->get_nodeValue(value.put()))) && value->vt == VT_BSTR && value->bstrVal)
      text.assign(value->bstrVal, SysStringLen(value->bstrVal));
    (*store)[name.str()] = text;
  }
}

bool ReadBase64Bytes(IXMLDOMNode* node, GeometryBytes* bytes) {
  Variant value;
  if (FAILED(Checked(node->get_nodeTypedValue(value.put())))) return false;
  // Only a one-dimensional byte array is taken. An element without a binary data type gives its
  // typed value as a string and so counts as unreadable, which leaves the caller's bytes as they
  // were.
  if (value->vt != (VT_ARRAY | VT_UI1) || !value->parray || SafeArrayGetDim(value->parray) != 1) return false;
  // These starting values give a count of 0 if the bounds cannot be read. Both bounds are
  // inclusive: 0 and 2 mean three bytes, and an upper bound below the lower one means an empty
  // array.
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(value->parray, 1, &lower);
  SafeArrayGetUBound(value->parray, 1, &upper);
  size_t count = upper >= lower ? static_cast<size_t>(upper - lower + 1) : 0;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(value->parray, &data))) return false;
  // The array is unlocked before a lack of memory fails the read.
  const HRESULT copied =
      GuardAllocation([&] { bytes->assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + count); });
  SafeArrayUnaccessData(value->parray);
  Checked(copied);
  return true;
}

// One decimal is all that is kept of the angles: -45.26 is written as -45.3 and loads as that.
void WriteAxis(IXMLDOMElement* element, const tagAxisRotateParameters& axis) {
  SetInt(element, u"IsRotatable", axis.bIsRotatable);
  SetDouble(element, u"Min", axis.dMin, 1);
  SetDouble(element, u"Max", axis.dMax, 1);
  SetDouble(element, u"Step", axis.dStep, 1);
  SetDouble(element, u"DefaultAngle", axis.dDefaultAngle, 1);
}

void ReadAxis(IXMLDOMElement* element, tagAxisRotateParameters* axis) {
  GetInt(element, u"IsRotatable", &axis->bIsRotatable);
  GetDouble(element, u"Min", &axis->dMin);
  GetDouble(element, u"Max", &axis->dMax);
  GetDouble(element, u"Step", &axis->dStep);
  GetDouble(element, u"DefaultAngle", &axis->dDefaultAngle);
}

}  // namespace

std::u16string FormatXmlDouble(double value, int decimals) {
  double magnitude = std::fabs(value);
  // Setting a positive zero also drops the sign of -0.0 and of tiny negatives, so -1e-40 gives
  // 0.000 with three decimals. Both comparisons are strict, so 1e30 itself is written out, and
  // both are false for a NaN, which goes on to the formatter.
  if (magnitude < 1e-30 || magnitude > 1e30) value = 0.0;
  return Ascii(FormatFixedAsCrt(value, decimals).c_str());
}

double ParseXmlDouble(const std::u16string& text) { return ReadDoubleAsCrt(text); }

int32_t ParseXmlInt(const std::u16string& text) {
  std::string narrow = Narrow(text);
  // On overflow strtoll stops at its own 64-bit limits, and the two tests then bring the result
  // into 32 bits: 99999999999 fits into 64 bits and becomes INT32_MAX. Text with no digits gives
  // 0.
  long long value = std::strtoll(narrow.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Appends the model element to parent at once and fills it there. After the pointer check, only a
// failure to make that element or a lack of memory ends the save; another part that the DOM
// refuses is left out and the answer is still S_OK. A member that is null writes nothing.
HRESULT CModel3DDescrBase::SaveToXml(IXMLDOMDocument* document, IXMLDOMNode* parent, IXMLDOMElement** out) {
  if (out) *out = nullptr;
  if (!document || !parent) return E_POINTER;
  ComPtr<IXMLDOMElement> model;
  HRESULT hr = AppendElement(document, parent, kModel3DElement, model.put());
  if (FAILED(hr)) return hr;

  SetText(model.get(), u"GUID", GuidText(GetClassId()));

  ComPtr<IXMLDOMElement> attributes;
  if (SUCCEEDED(AppendElement(document, model.get(), kAttributesStream, attributes.put()))) {
    for (const auto& [name, value] : attributes_) SetText(attributes.get(), name.c_str(), value);
  }

  if (geometry_) {
    ComPtr<IXMLDOMElement> volume;
    if (SUCCEEDED(AppendElement(document, model.get(), kSatVolumeStream, volume.put())) &&
        SUCCEEDED(Checked(volume->put_dataType(u"bin.base64")))) {
      Variant bytes;
      bytes->parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(geometry_->size()));
      if (!bytes->parray) throw std::bad_alloc();
      bytes->vt = VT_ARRAY | VT_UI1;
      void* data = nullptr;
      if (SUCCEEDED(SafeArrayAccessData(bytes->parray, &data))) {
        // memcpy wants valid pointers even for zero bytes, and the data pointer of an empty vector
        // may be null.
        if (!geometry_->empty()) std::memcpy(data, geometry_->data(), geometry_->size());
        // Unlocked before the variant is cleared, as a locked safe array cannot be destroyed.
        SafeArrayUnaccessData(bytes->parray);
        Checked(volume->put_nodeTypedValue(*bytes.get()));
      }
    }
  }

  if (leo_) {
    // The LEO size shares SizeX, SizeY and SizeZ with the transformation on this one element. When
    // both members are present the transformation, written last, replaces it, so the order of the
    // two blocks decides which size is kept.
    for (int i = 0; i < 3; ++i) SetDouble(model.get(), kVectorNames[i], leo_->size[i], 3);
    for (uint32_t i = 0; i < leo_->GetCount(); ++i) {
      const CLightEmittingObjData::CLEOData* r = leo_->GetRecord(i);
      ComPtr<IXMLDOMElement> element;
      if (FAILED(AppendElement(document, model.get(), kLeoElement, element.put()))) continue;
      SetVector9(element.get(), r->Size, r->Position, r->Rotation);
      SetInt(element.get(), u"Shape2D", r->Shape2D);
      SetText(element.get(), u"Name", r->Name);
      SetInt(element.get(), u"UseRotationInM3D", r->UseRotation ? 1 : 0);
    }
  }

  if (transformation_)
    SetVector9(model.get(), transformation_->size, transformation_->position, transformation_->rotation);

  if (out) *out = model.detach();
  return S_OK;
}

// Fills the members from an element whose own name is not looked at here; a missing part is no
// error. LEO data and a transformation exist after a successful read even when the element carries
// neither, and both take their size from the same three attributes.
HRESULT CModel3DDescrBase::ReadXml(IXMLDOMElement* element) {
  std::vector<Child> children;
  HRESULT hr = Children(element, &children);
  if (FAILED(hr)) return hr;

  for (const Child& child : children)
    if (child.name == kAttributesStream) ReadAttributeStore(child.node.get(), &attributes_);

  for (const Child& child : children) {
    if (child.name != kSatVolumeStream) continue;
    auto bytes = std::make_unique<GeometryBytes>();
    if (ReadBase64Bytes(child.node.get(), bytes.get())) geometry_ = std::move(bytes);
    // Only the first SATVolume counts, even when its bytes cannot be read.
    break;
  }

  leo_ = std::make_unique<CLightEmittingObjData>();
  for (int i = 0; i < 3; ++i) GetDouble(element, kVectorNames[i], &leo_->size[i]);
  for (const Child& child : children) {
    if (child.name != kLeoElement) continue;
    ComPtr<IXMLDOMElement> e = AsElement(child.node);
    if (!e) continue;
    CLightEmittingObjData::CLEOData* r = leo_->AddRecord();
    double* parts[3] = {r->Size, r->Position, r->Rotation};
    for (int i = 0; i < 9; ++i) GetDouble(e.get(), kVectorNames[i], &parts[i / 3][i % 3]);
    GetInt(e.get(), u"Shape2D", &r->Shape2D);
    GetText(e.get(), u"Name", &r->Name);
    int32_t use = 0;
    GetInt(e.get(), u"UseRotationInM3D", &use);
    r->UseRotation = use != 0;
  }

  transformation_ = std::make_unique<TransformationData>();
  double* parts[3] = {transformation_->size, transformation_->position, transformation_->rotation};
  for (int i = 0; i < 9; ++i) GetDouble(element, kVectorNames[i], &parts[i / 3][i % 3]);
  return S_OK;
}

// Adds only the guard that turns a bad_alloc thrown below it into a failure code; CDataItemDescr
// calls the base directly, as it has a guard of its own.
HRESULT CModel3DDescr::SaveToXml(IXMLDOMDocument* document, IXMLDOMNode* parent, IXMLDOMElement** out) {
  return GuardAllocation([&] { return CModel3DDescrBase::SaveToXml(document, parent, out); });
}

HRESULT CDataItemDescr::SaveToXml(IXMLDOMDocument* document, IXMLDOMNode* parent, IXMLDOMElement** out) {
  return GuardAllocation([&]() -> HRESULT {
    ComPtr<IXMLDOMElement> model;
    HRESULT hr = CModel3DDescrBase::SaveToXml(document, parent, model.put());
    if (FAILED(hr)) return hr;
    if (rotate_) {
      ComPtr<IXMLDOMElement> params;
      if (SUCCEEDED(AppendElement(document, model.get(), kRotateParamsStream, params.put()))) {
        for (int axis = 0; axis < 3; ++axis) {
          ComPtr<IXMLDOMElement> e;
          if (SUCCEEDED(AppendElement(document, params.get(), kAxisElements[axis], e.put())))
            WriteAxis(e.get(), rotate_->axes[axis]);
        }
      }
    }
    if (out) *out = model.detach();
    return S_OK;
  });
}

// Runs inside the load's own guard (LoadReplacing).
HRESULT CDataItemDescr::ReadXml(IXMLDOMElement* element) {
  HRESULT hr = CModel3DDescrBase::ReadXml(element);
  if (FAILED(hr)) return hr;
  std::vector<Child> children;
  hr = Children(element, &children);
  if (FAILED(hr)) return hr;
  for (const Child& child : children) {
    if (child.name != kRotateParamsStream) continue;
    // A zeroed block for each such element: an axis not named stays zero, an element with no axes
    // still gives a block, and a second RotateParams replaces the first one.
    rotate_ = std::make_unique<RotateParamsBlock>();
    std::vector<Child> axes;
    hr = Children(child.node.get(), &axes);
    if (FAILED(hr)) return hr;
    for (const Child& axis : axes) {
      for (int i = 0; i < 3; ++i) {
        if (axis.name != kAxisElements[i]) continue;
        if (ComPtr<IXMLDOMElement> e = AsElement(axis.node)) ReadAxis(e.get(), &rotate_->axes[i]);
      }
    }
  }
  return S_OK;
}
