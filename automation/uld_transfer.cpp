/*
 * Moves a composite document to or from a ULD file by way of a compound file in memory, which one
 * side fills and the other reads. Both directions first create the component and give it the path,
 * then stop at the first failing HRESULT. The ComPtr locals release whatever was obtained, on
 * every return.
 */
#include "automation/uld_transfer.h"

#include "automation/uld_exchange_interfaces.h"
#include "platform/activation/activation.h"
#include "storage/global_storage.h"

namespace {

// The component asked for its main interface; then the file it works on.
HRESULT OpenExchange(BSTR path, ComPtr<IUldExchange>* exchange) {
  HRESULT hr = CoCreateInstance(CLSID_UldExchange, nullptr, CLSCTX_SERVER, IID_IUldExchange, exchange->put_void());
  if (FAILED(hr)) return hr;
  return (*exchange)->SetFilePath(path);
}

// A new, empty compound file in new global memory, freed with the storage.
HRESULT NewMemoryStorage(ComPtr<IStorage>* storage) { return OpenStorageOnGlobal(nullptr, true, storage->put()); }

}  // namespace

HRESULT LoadDocumentFromUld(BSTR path, CModel3DDescr& document) {
  ComPtr<IUldExchange> exchange;
  HRESULT hr = OpenExchange(path, &exchange);
  if (FAILED(hr)) return hr;
  ComPtr<IStorage> storage;
  hr = NewMemoryStorage(&storage);
  if (FAILED(hr)) return hr;
  ComPtr<IUldStorageTransfer> transfer;
  hr = exchange.As(IID_IUldStorageTransfer, &transfer);
  if (FAILED(hr)) return hr;
  hr = transfer->FillStorage(storage.get());
  if (FAILED(hr)) return hr;
  // The document is first touched here, so a failure in any earlier step leaves it as it was.
  return document.LoadFromStorage(storage.get());
}

HRESULT SaveDocumentToUld(BSTR path, CModel3DDescr& document) {
  ComPtr<IUldExchange> exchange;
  HRESULT hr = OpenExchange(path, &exchange);
  if (FAILED(hr)) return hr;
  ComPtr<IStorage> storage;
  hr = NewMemoryStorage(&storage);
  if (FAILED(hr)) return hr;
  hr = document.SaveToStorage(storage.get());
  if (FAILED(hr)) return hr;
  ComPtr<IUldStorageTransfer> transfer;
  hr = exchange.As(IID_IUldStorageTransfer, &transfer);
  if (FAILED(hr)) return hr;
  hr = transfer->TakeFromStorage(storage.get());
  if (FAILED(hr)) return hr;
  ComPtr<IPersistFile> file;
  hr = exchange.As(IID_IPersistFile, &file);
  if (FAILED(hr)) return hr;
  // The component gets the path a second time; FALSE asks it to write a copy without adopting that
  // file as its current one.
  return file->Save(path, FALSE);
}
