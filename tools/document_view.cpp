/*
 * Copies a document into plain view structs by calling the automation members of its descriptor
 * and reading the model records for the rest. BuildDocumentView picks ReadComposite or
 * ReadOneBody; both start with ReadDescriptor, and the composite path then reads its data items
 * one by one. Child objects and records are matched by index, so a collection must list its
 * children in the document's order. A failing HRESULT stops the automation calls that follow it,
 * except that the two geometry lists keep their own results in the view.
 */
#include "tools/document_view.h"

#include <algorithm>
#include <cmath>

#include "VantrelLib.h"
#include "automation/document_members.h"
#include "automation/variant_conversions.h"
#include "model/model3d_descr.h"
#include "platform/com/guarded_call.h"
#include "platform/com/owners.h"
#include "tools/automation_objects.h"
#include "tools/descriptor_document.h"

namespace vantrel::cli {
namespace {

// The elements of a one-dimensional array of the element type.
template <class Element, class Convert>
HRESULT ArrayElements(const VARIANT& array, VARTYPE elementType, const Convert& convert) {
  // The type must match exactly: for Texts, VT_ARRAY | VT_BSTR passes, while an array of VARIANTs
  // or a by-reference array is refused.
  if (array.vt != (VT_ARRAY | elementType) || !array.parray) return DISP_E_BADVARTYPE;
  // SAFEARRAY bounds are inclusive, so these starting values describe an empty array: the loop
  // below runs upper - lower + 1 times, here 0.
  LONG lower = 0, upper = -1;
  HRESULT hr = SafeArrayGetLBound(array.parray, 1, &lower);
  if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(array.parray, 1, &upper);
  void* data = nullptr;
  if (SUCCEEDED(hr)) hr = SafeArrayAccessData(array.parray, &data);
  if (FAILED(hr)) return hr;
  const Element* elements = static_cast<const Element*>(data);
  // The data pointer addresses the first element whatever the lower bound is, so the index starts
  // at 0. Bounds 1 to 3 read elements[0] to elements[2].
  for (LONG i = 0; i <= upper - lower; ++i) convert(elements[i]);
  SafeArrayUnaccessData(array.parray);
  return S_OK;
}

// A name or id list (VT_ARRAY | VT_BSTR).
HRESULT Texts(const VARIANT& list, std::vector<std::u16string>* texts) {
  return ArrayElements<BSTR>(list, VT_BSTR, [&](BSTR text) {
    // Automation treats a null BSTR as empty text. SysStringLen gives the stored length, so
    // embedded nulls are kept.
    texts->emplace_back(text ? std::u16string(text, SysStringLen(text)) : std::u16string());
  });
}

// An integer list (VT_ARRAY | VT_I4).
HRESULT Integers(const VARIANT& list, std::vector<int32_t>* values) {
  return ArrayElements<LONG>(list, VT_I4, [&](LONG value) { values->push_back(value); });
}

// A 3-vector, or nothing for VT_EMPTY (a body without what it describes).
HRESULT OptionalVector(const VARIANT& given, std::optional<Vector3>* vector) {
  // Success here leaves *vector as it was, so the caller must pass an optional that is still empty
  // for absence to show.
  if (given.vt == VT_EMPTY) return S_OK;
  double xyz[3];
  HRESULT hr = VariantToVector(given, xyz);
  if (SUCCEEDED(hr)) *vector = Vector3{xyz[0], xyz[1], xyz[2]};
  return hr;
}

HRESULT RequiredVector(const VARIANT& given, Vector3* vector) {
  std::optional<Vector3> read;
  HRESULT hr = OptionalVector(given, &read);
  // OptionalVector reports a missing vector as success; where one is required, that becomes a type
  // error. *vector is written only on success.
  if (SUCCEEDED(hr) && !read) hr = DISP_E_BADVARTYPE;
  if (SUCCEEDED(hr)) *vector = *read;
  return hr;
}

// A vector property that a get answers as a VARIANT.
template <class Object, class Member>
HRESULT GetVector(Object* object, Member get, Vector3* vector) {
  Variant value;
  HRESULT hr = (object->*get)(value.put());
  return FAILED(hr) ? hr : RequiredVector(*value.get(), vector);
}

// As GetVector, but VT_EMPTY from the getter is accepted and leaves the optional without a value.
template <class Object, class Member>
HRESULT GetOptionalVector(Object* object, Member get, std::optional<Vector3>* vector) {
  Variant value;
  HRESULT hr = (object->*get)(value.put());
  return FAILED(hr) ? hr : OptionalVector(*value.get(), vector);
}

// Reads a BSTR property; *text changes only when the getter succeeds.
template <class Object, class Member>
HRESULT GetText(Object* object, Member get, std::u16string* text) {
  BStr value;
  HRESULT hr = (object->*get)(value.put());
  if (SUCCEEDED(hr)) *text = value.str();
  return hr;
}

template <class Object, class Member>
HRESULT GetBool(Object* object, Member get, bool* flag) {
  // VARIANT_TRUE is -1, not 1, so the flag is found by comparing with VARIANT_FALSE.
  VARIANT_BOOL value = VARIANT_FALSE;
  HRESULT hr = (object->*get)(&value);
  *flag = value != VARIANT_FALSE;
  return hr;
}

// The members of a body that the document itself answers, in the shape of
// the automation members (the same functions serve those): for the own body
// of a composite, which M4DDescr does not show.
class DocumentBody {
 public:
  explicit DocumentBody(const CModel3DDescrBase& body) : body_(body) {}
  HRESULT get_Attributes(VARIANT* names) { return DocumentMembers::GetAttributes(body_, names); }
  HRESULT GetAttribute(BSTR name, VARIANT* value) { return DocumentMembers::GetAttribute(body_, name, value); }
  // The name and parameters follow the descriptor interfaces because ReadGeometryQueries is a
  // template that calls these members by name on either kind of body.
  HRESULT get_GeometryType(LONG* type) { return DocumentMembers::GetGeometryType(body_, type); }
  HRESULT get_UsedTextures(VARIANT* ids) { return DocumentMembers::GetUsedTextures(body_, ids); }
  HRESULT get_LeoIDs(VARIANT* ids) { return DocumentMembers::GetLeoIDs(body_, ids); }

 private:
  // Held by reference, so the body must outlive this object.
  const CModel3DDescrBase& body_;
};

// Fetches the list of names first, then one value per name, and appends the pairs in the order of
// that list. Only text values are accepted.
template <class Body>
HRESULT ReadAttributes(Body* body, BodyView* view) {
  Variant names;
  std::vector<std::u16string> list;
  HRESULT hr = body->get_Attributes(names.put());
  if (SUCCEEDED(hr)) hr = Texts(*names.get(), &list);
  for (const std::u16string& name : list) {
    // Covers a failure of the list as well as of the previous name. Pairs already appended stay in
    // the view, so they count only when the result is a success.
    if (FAILED(hr)) break;
    BStr key = BStr::Copy(name);
    Variant value;
    hr = key.get() ? body->GetAttribute(key.get(), value.put()) : E_OUTOFMEMORY;
    // The type is checked before bstrVal is read, since that union member holds a string only for
    // VT_BSTR.
    if (SUCCEEDED(hr) && value->vt != VT_BSTR) hr = DISP_E_BADVARTYPE;
    if (SUCCEEDED(hr))
      view->attributes.emplace_back(name, std::u16string(value->bstrVal, SysStringLen(value->bstrVal)));
  }
  return hr;
}

// GeometryType, UsedTextures and LeoIDs; the two lists keep their own
// failures (a triangle geometry that cannot be read back).
template <class Body>
HRESULT ReadGeometryQueries(Body* body, BodyView* view) {
  LONG type = 0;
  HRESULT hr = body->get_GeometryType(&type);
  if (FAILED(hr)) return hr;
  view->geometryType = type;
  Variant textures, leoIds;
  // Each stored result covers both the call and the unpacking of its array. A failed texture list
  // does not keep the LEO ids from being read, and neither failure reaches the caller's hr.
  view->usedTexturesResult = body->get_UsedTextures(textures.put());
  if (SUCCEEDED(view->usedTexturesResult)) view->usedTexturesResult = Texts(*textures.get(), &view->usedTextures);
  view->leoIdsResult = body->get_LeoIDs(leoIds.put());
  if (SUCCEEDED(view->leoIdsResult)) view->leoIdsResult = Integers(*leoIds.get(), &view->leoIds);
  return S_OK;
}

HRESULT ReadLeo(ILEODescr* leo, LeoView* view) {
  // The getter needs a LONG while the view keeps an int32_t, hence the local. It starts at 0, so a
  // failure in an earlier getter leaves shape2D at 0.
  LONG shape = 0;
  HRESULT hr = GetText(leo, &ILEODescr::get_Name, &view->name);
  if (SUCCEEDED(hr)) hr = GetVector(leo, &ILEODescr::get_Position, &view->position);
  if (SUCCEEDED(hr)) hr = GetVector(leo, &ILEODescr::get_Rotation, &view->rotation);
  if (SUCCEEDED(hr)) hr = GetVector(leo, &ILEODescr::get_Size, &view->size);
  if (SUCCEEDED(hr)) hr = leo->get_Shape2D(&shape);
  if (SUCCEEDED(hr)) hr = GetBool(leo, &ILEODescr::get_UseRotation, &view->useRotation);
  if (SUCCEEDED(hr)) hr = GetBool(leo, &ILEODescr::get_HasRotation, &view->hasRotation);
  view->shape2D = shape;
  return hr;
}

// What the texture record shows beside its object's members.
void ReadTexturePictures(const CTextureData& record, TextureView* view) {
  // PictureFormat answers a string literal or null, so the stored pointer stays valid after the
  // record is gone.
  view->format = PictureFormat(record.GetPictureBytes());
  view->pictureBytes = record.GetPictureBytes().size();
  for (uint32_t i = 0; i < record.GetPreviewCount(); ++i) {
    const CPreviewData* preview = record.GetPreview(i);
    view->previews.push_back({preview->Size, PictureFormat(preview->GetPictureBytes())});
  }
}

HRESULT ReadTexture(ITextureDescr* texture, TextureView* view) {
  // Integer properties go through zeroed locals and are copied to the view after the chain, so
  // those after a failed getter show 0. The double properties are written straight into the view.
  LONG rho = 0, transparency = 0, reflection = 0, roughness = 0, family = 0, paramType = 0, spectrumType = 0;
  OLE_COLOR color = 0;
  HRESULT hr = GetText(texture, &ITextureDescr::get_Name, &view->name);
  if (SUCCEEDED(hr)) hr = GetText(texture, &ITextureDescr::get_TextureID, &view->textureId);
  if (SUCCEEDED(hr)) hr = texture->get_Rho(&rho);
  if (SUCCEEDED(hr)) hr = texture->get_BaseColor(&color);
  if (SUCCEEDED(hr)) hr = texture->get_Length(&view->length);
  if (SUCCEEDED(hr)) hr = texture->get_Width(&view->width);
  if (SUCCEEDED(hr)) hr = texture->get_Rotation(&view->rotation);
  if (SUCCEEDED(hr)) hr = texture->get_Transparency(&transparency);
  if (SUCCEEDED(hr)) hr = texture->get_Reflection(&reflection);
  if (SUCCEEDED(hr)) hr = texture->get_Roughness(&roughness);
  if (SUCCEEDED(hr)) hr = texture->get_MaterialFamily(&family);
  if (SUCCEEDED(hr)) hr = texture->get_TextureParamType(&paramType);
  if (SUCCEEDED(hr)) hr = texture->get_SpectrumType(&spectrumType);
  if (SUCCEEDED(hr)) hr = texture->get_SpectrumColorTemperature(&view->spectrumColorTemperature);
  view->rho = rho;
  view->baseColor = color;
  view->transparency = transparency;
  view->reflection = reflection;
  view->roughness = roughness;
  view->materialFamily = family;
  view->textureParamType = paramType;
  view->spectrumType = spectrumType;
  return hr;
}

// The element i of a collection, read by read into views.
template <class Child, class View, class Read>
HRESULT ReadCollection(IDispatch* collection, REFIID iid, const Read& read, std::vector<View>* views) {
  LONG count = 0;
  HRESULT hr = CollectionCount(collection, &count);
  for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
    ComPtr<Child> child;
    hr = CollectionItem(collection, i, iid, &child);
    // The element is appended before it is filled, so a failed read leaves a partial last one. Its
    // address holds only during this call, because the next emplace_back may move the vector. The
    // index lets read find the matching record.
    if (SUCCEEDED(hr)) hr = read(child.get(), &views->emplace_back(), i);
  }
  return hr;
}

// The LEOs and textures of a body that shows them as child objects
// (M3DDescr, a data item); record is the body in the document.
template <class Body>
HRESULT ReadChildren(Body* body, const CModel3DDescrBase& record, BodyView* view) {
  ComPtr<IDispatch> leos, textures;
  HRESULT hr = body->get_LEODescrs(leos.put());
  if (SUCCEEDED(hr))
    hr = ReadCollection<ILEODescr>(
        leos.get(), IID_ILEODescr, [](ILEODescr* leo, LeoView* leoView, LONG) { return ReadLeo(leo, leoView); },
        &view->leos);
  if (SUCCEEDED(hr)) hr = body->get_TextureDescrs(textures.put());
  if (SUCCEEDED(hr))
    hr = ReadCollection<ITextureDescr>(
        textures.get(), IID_ITextureDescr,
        [&](ITextureDescr* texture, TextureView* textureView, LONG i) {
          // Relies on element i of the collection being texture i of the record. The picture facts
          // come first, so they are filled even when a getter then fails.
          ReadTexturePictures(*record.GetTexture(static_cast<uint32_t>(i)), textureView);
          return ReadTexture(texture, textureView);
        },
        &view->textures);
  return hr;
}

// The same from the records, for the own body of a composite.
void ReadChildRecords(const CModel3DDescrBase& body, BodyView* view) {
  // Without a LEO container the list stays empty.
  if (const CLightEmittingObjData* leo = body.GetLeoData()) {
    for (uint32_t i = 0; i < leo->GetCount(); ++i) {
      const CLightEmittingObjData::CLEOData& r = *leo->GetRecord(i);
      LeoView& v = view->leos.emplace_back();
      v.name = r.Name;
      // The record's array sets the length of the copy, so it may have no more than the three
      // elements a Vector3 holds. The same goes for the two copies below.
      std::copy(std::begin(r.Position), std::end(r.Position), v.position.begin());
      std::copy(std::begin(r.Rotation), std::end(r.Rotation), v.rotation.begin());
      std::copy(std::begin(r.Size), std::end(r.Size), v.size.begin());
      v.shape2D = r.Shape2D;
      v.useRotation = r.UseRotation != 0;
      // As ILEODescr.HasRotation: a component of 1e-5 or more (or NaN).
      v.hasRotation = false;
      // The comparison is negated because any ordered comparison with NaN is false. Rotation (0,
      // 2e-6, 0) leaves the flag false; (0, 0.5, 0) sets it.
      for (double component : r.Rotation)
        if (!(std::fabs(component) < 1e-5)) v.hasRotation = true;
    }
  }
  for (uint32_t i = 0; i < body.GetTextureCount(); ++i) {
    const CTextureData& record = *body.GetTexture(i);
    const TextureParams& p = record.GetParams();
    TextureView& v = view->textures.emplace_back();
    v.name = p.Name;
    // The record holds a GUID while the view holds text, so it is converted here.
    v.textureId = GuidText(p.TextureID);
    v.rho = p.Rho;
    v.baseColor = p.BaseColor;
    v.length = p.Length;
    v.width = p.Width;
    v.rotation = p.Rotation;
    v.transparency = p.Transparency;
    v.reflection = p.Reflection;
    v.roughness = p.Roughness;
    v.materialFamily = p.MaterialFamily;
    v.textureParamType = p.TextureParamType;
    v.spectrumType = p.Spectrum.Type;
    v.spectrumColorTemperature = p.Spectrum.ColorTemperature;
    ReadTexturePictures(record, &v);
  }
}

// The size of the body's LEO container, when it has one (for a data item
// and a composite's own body, whose descriptors do not show it).
std::optional<Vector3> LeoDataSizeOf(const CModel3DDescrBase& body) {
  const CLightEmittingObjData* leo = body.GetLeoData();
  // No value means no container, which differs from a container whose size is zero.
  if (!leo) return std::nullopt;
  return Vector3{leo->size[0], leo->size[1], leo->size[2]};
}

// What only the document shows of any body.
void ReadBodyRecord(const CModel3DDescrBase& body, BodyView* view) {
  // A missing geometry and an empty one both count as 0 bytes.
  view->geometryBytes = body.GetGeometry() ? body.GetGeometry()->size() : 0;
}

// Joins two sources by index: the size comes from the preview object, the picture format from
// preview i of the document.
template <class Descriptor>
HRESULT ReadPreviews(Descriptor* descriptor, const CModel3DDescr& document, std::vector<PreviewView>* views) {
  ComPtr<IDispatch> previews;
  HRESULT hr = descriptor->get_Previews(previews.put());
  if (FAILED(hr)) return hr;
  return ReadCollection<IPreview>(
      previews.get(), IID_IPreview,
      [&](IPreview* preview, PreviewView* view, LONG i) {
        LONG size = 0;
        HRESULT got = preview->get_Size(&size);
        view->size = size;
        view->format = PictureFormat(document.GetPreview(static_cast<uint32_t>(i))->GetPictureBytes());
        // Returned last, so the format is filled even when get_Size fails; the failure then ends
        // the collection.
        return got;
      },
      views);
}

HRESULT ReadAxes(IDataItemDescr3* item, std::optional<std::array<AxisView, 3>>* axes) {
  bool rotatable = false;
  HRESULT hr = GetBool(item, &IDataItemDescr::get_Rotatable, &rotatable);
  // For an item that is not rotatable, hr is a success here and *axes stays without a value.
  if (FAILED(hr) || !rotatable) return hr;
  // Creates all three axes at once, so a failure at Y leaves Z with its default values.
  axes->emplace();
  for (int a = 0; a < 3 && SUCCEEDED(hr); ++a) {
    Variant value;
    tagAxisRotateParameters limits{};
    // Each axis has its own getter: a = 0 is X, 1 is Y and 2 is Z, the order of the array in the
    // view.
    hr = a == 0   ? item->get_XAxisRotateParams(value.put())
         : a == 1 ? item->get_YAxisRotateParams(value.put())
                  : item->get_ZAxisRotateParams(value.put());
    if (SUCCEEDED(hr)) hr = VariantToLimits(*value.get(), limits);
    (**axes)[a] = {limits.bIsRotatable != 0, limits.dMin, limits.dMax, limits.dStep, limits.dDefaultAngle};
  }
  return hr;
}

// Fills one data item from its object and its record, which must describe the same item.
HRESULT ReadDataItem(IDataItemDescr3* item, const CDataItemDescr& record, DataItemView* view) {
  LONG version = 0;
  HRESULT hr = DocumentMembers::GetVersion(record, &version);
  view->body.version = version;
  if (SUCCEEDED(hr)) hr = GetText(item, &IDataItemDescr3::get_Name, &view->name);
  std::optional<Vector3> position;
  if (SUCCEEDED(hr)) hr = GetOptionalVector(item, &IDataItemDescr3::get_Position, &position);
  // Position decides whether the item has a transformation. An empty one skips the block; once it
  // is present, Rotation and Size are required, and GetVector turns an empty one into
  // DISP_E_BADVARTYPE.
  if (SUCCEEDED(hr) && position) {
    TransformationView& t = view->body.transformation.emplace();
    t.position = *position;
    hr = GetVector(item, &IDataItemDescr3::get_Rotation, &t.rotation);
    if (SUCCEEDED(hr)) hr = GetVector(item, &IDataItemDescr3::get_Size, &t.size);
  }
  if (SUCCEEDED(hr)) hr = ReadAxes(item, &view->rotateParams);
  if (SUCCEEDED(hr)) hr = ReadAttributes(item, &view->body);
  if (SUCCEEDED(hr)) hr = ReadGeometryQueries(item, &view->body);
  if (SUCCEEDED(hr)) hr = ReadChildren(item, record, &view->body);
  // This and the container size come from the record and yield no HRESULT, so they run whatever hr
  // holds and leave it unchanged.
  ReadBodyRecord(record, &view->body);
  view->body.leoDataSize = LeoDataSizeOf(record);
  return hr;
}

// What both descriptors show alike: Version, Attributes and Previews.
template <class Descriptor>
HRESULT ReadDescriptor(Descriptor* descriptor, const CModel3DDescr& document, DocumentView* view) {
  LONG version = 0;
  HRESULT hr = descriptor->get_Version(&version);
  view->body.version = version;
  if (SUCCEEDED(hr)) hr = ReadAttributes(descriptor, &view->body);
  if (SUCCEEDED(hr)) hr = ReadPreviews(descriptor, document, &view->previews);
  return hr;
}

HRESULT ReadOneBody(IM3DDescr3* descriptor, const CModel3DDescr& document, DocumentView* view) {
  HRESULT hr = ReadDescriptor(descriptor, document, view);
  if (SUCCEEDED(hr)) hr = ReadGeometryQueries(descriptor, &view->body);
  // The descriptor's Size is the size of the LEO container; VT_EMPTY leaves leoDataSize unset.
  if (SUCCEEDED(hr)) hr = GetOptionalVector(descriptor, &IM3DDescr3::get_Size, &view->body.leoDataSize);
  if (SUCCEEDED(hr)) hr = ReadChildren(descriptor, document, &view->body);
  return hr;
}

// Reads the composite's own body from the document and its data items through the descriptor, then
// returns the first failure of the automation steps.
HRESULT ReadComposite(IM4DDescr2* descriptor, const CModel3DDescr& document, DocumentView* view) {
  HRESULT hr = ReadDescriptor(descriptor, document, view);
  // Lets the composite's own body go through the same ReadGeometryQueries as a body with an
  // automation object.
  DocumentBody ownBody(document);
  if (SUCCEEDED(hr)) hr = ReadGeometryQueries(&ownBody, &view->body);
  view->body.leoDataSize = LeoDataSizeOf(document);
  ReadChildRecords(document, &view->body);
  ComPtr<IDispatch> items;
  if (SUCCEEDED(hr)) hr = descriptor->get_DataItemDescrs(items.put());
  if (SUCCEEDED(hr))
    hr = ReadCollection<IDataItemDescr3>(
        items.get(), IID_IDataItemDescr3,
        [&](IDataItemDescr3* item, DataItemView* itemView, LONG i) {
          // Item i of the collection is paired with data item i of the document, as with textures.
          return ReadDataItem(item, *document.GetDataItem(static_cast<uint32_t>(i)), itemView);
        },
        &view->items);
  return hr;
}

}  // namespace

// Each size test comes before the indexing it protects, so an empty or short vector ends in null.
// FF D8 FF is enough for "jpeg", while GIF needs six bytes although only "GIF8" is compared.
const char* PictureFormat(const std::vector<uint8_t>& b) {
  if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return "bmp";
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpeg";
  if (b.size() >= 6 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F' && b[3] == '8') return "gif";
  return nullptr;
}

// The readers append to the vectors and leave absent optionals alone, so view should be freshly
// constructed. After a failure it may be partly filled.
HRESULT BuildDocumentView(const DescriptorDocument& doc, DocumentView* view) {
  const CModel3DDescr& document = doc.Document();
  // Filling the view allocates strings and vectors, which can throw, so the reading runs inside
  // the guard and comes back as an HRESULT.
  HRESULT hr = GuardAllocation([&] {
    return doc.Composite() ? ReadComposite(doc.Composite(), document, view)
                           : ReadOneBody(doc.OneBody(), document, view);
  });
  if (FAILED(hr)) return hr;
  ReadBodyRecord(document, &view->body);
  // Covers the document's own transformation only; those of data items were set in ReadDataItem.
  if (const TransformationData* t = document.GetTransformation()) {
    TransformationView& v = view->body.transformation.emplace();
    std::copy(std::begin(t->size), std::end(t->size), v.size.begin());
    std::copy(std::begin(t->position), std::end(t->position), v.position.begin());
    std::copy(std::begin(t->rotation), std::end(t->rotation), v.rotation.begin());
  }
  return S_OK;
}

}  // namespace vantrel::cli
