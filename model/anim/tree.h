// TTree<T>: the child list every node of a model or take tree derives from: a count, the first
// child and the next sibling, children in file order. A node owns its children and deletes
// them with itself; trees are built by one thread and read-only once shared.
#pragma once

#include <cstdint>

template <class T>
class TTree {
 public:
  TTree() = default;
  TTree(const TTree&) = delete;
  TTree& operator=(const TTree&) = delete;
  virtual ~TTree() { DeleteChildren(); }

  std::uint32_t childCount = 0;
  T* firstChild = nullptr;
  T* nextSibling = nullptr;

 protected:
  void DeleteChildren() {
    T* child = firstChild;
    while (child) {
      T* next = child->nextSibling;
      delete child;
      child = next;
    }
    firstChild = nullptr;
    childCount = 0;
  }
};
