// Stores for the tool's tests, made with the library in a temporary folder.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include "KVX.h"
#include "TestFiles.h"

#include "ToolRunner.h"

using namespace kvx;

using TItems = std::vector<std::pair<std::string, std::string>>;  // key, bytes (Windows-1252 keys)

// Makes the store Base (a path without extension) holding Items.
inline void MakeStore(const std::string& Base, const TItems& Items) {
  TKVX Store;
  Store.SetFileName(Base);
  ASSERT_FALSE(Store.FileName().empty()) << Base;
  for (const auto& [Key, Item] : Items) Store.Add(Item.data(), static_cast<uint16_t>(Item.size()), Key);
  Store.Save();
}

// The keys and items of the store Base, in key order.
inline TItems ReadStore(const std::string& Base) {
  TItems Items;
  TKVX Store;
  Store.SetFileName(Base);
  EXPECT_FALSE(Store.FileName().empty()) << Base;
  for (int16_t I = 0; I < Store.Count(); ++I) {
    Store.GoTo(I);
    std::string Item(Store.ItemSize(), '\0');
    Store.Get(Item.data());
    Items.emplace_back(Store.Key(), Item);
  }
  Store.SetDesigning(true);  // leaves the files as they are
  return Items;
}

inline std::string AsText(const Bytes& B) { return std::string(B.begin(), B.end()); }
inline Bytes AsBytes(const std::string& S) { return Bytes(S.begin(), S.end()); }

// A test that runs kvx in its own temporary folder.
class ToolTest : public ::testing::Test {
protected:
  TToolRun Kvx(const std::vector<std::string>& Args, const std::string& Input = "") {
    return RunKvx(Args, Dir.Path(), Input);
  }
  std::string At(const std::string& Name) const { return Dir / Name; }

  TTempDir Dir;
};
