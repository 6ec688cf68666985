/*
 * Keeps timers in a pairing heap whose root has the earliest deadline, linking nodes that live
 * inside their owners instead of allocating any. meld joins two trees by hanging the later root
 * under the earlier one, and mergePairs turns a root's list of children back into one tree;
 * insert, popMinimum and remove are all built from these two. Every node in the heap except the
 * root has a non-null previous: its parent when it is a first child, its left sibling otherwise.
 */
#include "os/timer_heap.h"

namespace vessa {

TimerNode* TimerHeap::meld(TimerNode* a, TimerNode* b) {
    if (a == nullptr) return b;
    if (b == nullptr) return a;
    // Strict less-than: on equal deadlines a stays the root, so meld(5, 3) gives root 3 while
    // meld(3, 3) keeps the first argument on top.
    if (b->deadline < a->deadline) {
        TimerNode* swap = a;
        a = b;
        b = swap;
    }
    // b becomes the first child of a.
    b->previous = a;
    b->sibling = a->child;
    if (a->child != nullptr) a->child->previous = b;
    a->child = b;
    // The winner is now a detached root; stale links from its former list would break later
    // unlinking.
    a->sibling = nullptr;
    a->previous = nullptr;
    return a;
}

TimerNode* TimerHeap::mergePairs(TimerNode* first) {
    if (first == nullptr) return nullptr;
    // First pass, left to right: meld pairs and chain the results through `previous` (used as a stack link).
    TimerNode* stack = nullptr;
    TimerNode* node = first;
    while (node != nullptr) {
        TimerNode* a = node;
        TimerNode* b = a->sibling;
        node = b != nullptr ? b->sibling : nullptr;
        a->sibling = nullptr;
        a->previous = nullptr;
        if (b != nullptr) {
            b->sibling = nullptr;
            b->previous = nullptr;
        }
        TimerNode* pair = meld(a, b);
        pair->previous = stack;
        stack = pair;
    }
    // Second pass, right to left: meld everything into one tree.
    TimerNode* result = nullptr;
    while (stack != nullptr) {
        TimerNode* below = stack->previous;
        stack->previous = nullptr;
        result = meld(stack, result);
        stack = below;
    }
    return result;
}

// All links are overwritten, so a node already in the heap must be removed before it is inserted
// again.
void TimerHeap::insert(TimerNode& node) {
    node.child = nullptr;
    node.previous = nullptr;
    node.sibling = nullptr;
    node.inHeap = true;
    root_ = meld(root_, &node);
}

TimerNode* TimerHeap::popMinimum() {
    TimerNode* minimum = root_;
    if (minimum == nullptr) return nullptr;
    root_ = mergePairs(minimum->child);
    if (root_ != nullptr) root_->previous = nullptr;
    minimum->child = nullptr;
    minimum->inHeap = false;
    return minimum;
}

void TimerHeap::remove(TimerNode& node) {
    if (!node.inHeap) return;
    if (&node == root_) {
        popMinimum();
        return;
    }
    // Unlink from the parent's list of children.
    if (node.previous->child == &node) {
        node.previous->child = node.sibling;
    } else {
        node.previous->sibling = node.sibling;
    }
    if (node.sibling != nullptr) node.sibling->previous = node.previous;
    // The node's subtrees become one tree melded with the root; meld returns root_ unchanged when
    // there were no children.
    TimerNode* children = mergePairs(node.child);
    node.child = nullptr;
    node.previous = nullptr;
    node.sibling = nullptr;
    node.inHeap = false;
    root_ = meld(root_, children);
}

}  // namespace vessa
