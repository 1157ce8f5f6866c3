// Storages nested 20,000 deep, each the only child of the one above, on a
// thread with a 1 MiB stack: opening, walking, copying and destroying the
// tree take no call stack that grows with its depth.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <vector>

#include "platform/cfb/cfb_test_support.h"
#include "platform/memory/hglobal_lockbytes.h"

namespace {

using namespace vantrel::cfb::testing;

constexpr int kDepth = 20000;
constexpr size_t kStack = 1024 * 1024;

// Runs body to its end on a new thread with a stack of kStack bytes.
void OnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kStack), 0);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

ComPtr<IStorage> NewMemoryStorage() {
  ComPtr<ILockBytes> memory;
  EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, memory.put()), S_OK);
  ComPtr<IStorage> root;
  EXPECT_EQ(StgCreateDocfileOnILockBytes(memory.get(), kCreate, 0, root.put()), S_OK);
  return root;
}

// kDepth storages "d", one in the other, with the stream "end" in the deepest.
void BuildDeepTree(IStorage* root) {
  std::vector<ComPtr<IStorage>> chain;
  IStorage* parent = root;
  for (int level = 0; level < kDepth; ++level) {
    ComPtr<IStorage> child;
    ASSERT_EQ(parent->CreateStorage(u"d", kCreate, 0, 0, child.put()), S_OK) << level;
    parent = child.get();
    chain.push_back(std::move(child));
  }
  ASSERT_EQ(WriteStream(parent, u"end", Pattern(100, 1)), S_OK);
}

// The levels of "d" below root, and whether the deepest holds "end".
int DepthOf(IStorage* root, bool* endFound) {
  std::vector<ComPtr<IStorage>> chain;
  IStorage* at = root;
  for (;;) {
    ComPtr<IStorage> child;
    if (FAILED(at->OpenStorage(u"d", nullptr, kRead, nullptr, 0, child.put()))) break;
    at = child.get();
    chain.push_back(std::move(child));
  }
  std::vector<uint8_t> bytes;
  *endFound = SUCCEEDED(ReadStream(at, u"end", &bytes)) && bytes == Pattern(100, 1);
  return static_cast<int>(chain.size());
}

TEST(DeepTree, OpensWalksCopiesAndDestroysWithASmallStack) {
  ComPtr<IStorage> root = NewMemoryStorage();
  BuildDeepTree(root.get());
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);

  OnSmallStack([&] {
    bool endFound = false;
    EXPECT_EQ(DepthOf(root.get(), &endFound), kDepth);
    EXPECT_TRUE(endFound);

    ComPtr<IStorage> copy = NewMemoryStorage();
    EXPECT_EQ(root->CopyTo(0, nullptr, nullptr, copy.get()), S_OK);
    endFound = false;
    EXPECT_EQ(DepthOf(copy.get(), &endFound), kDepth);
    EXPECT_TRUE(endFound);

    // Copying onto the copy merges into its storages of the same names.
    EXPECT_EQ(root->CopyTo(0, nullptr, nullptr, copy.get()), S_OK);
    EXPECT_EQ(DepthOf(copy.get(), &endFound), kDepth);

    EXPECT_EQ(copy->DestroyElement(u"d"), S_OK);
    EXPECT_EQ(DepthOf(copy.get(), &endFound), 0);
    EXPECT_EQ(copy->Commit(STGC_DEFAULT), S_OK);
  });
}

}  // namespace
