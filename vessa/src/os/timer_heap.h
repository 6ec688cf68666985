#pragma once

#include <cstdint>

namespace vessa {

// One entry of a TimerHeap, embedded in the record it belongs to (no allocation per timer).
struct TimerNode {
    std::int64_t deadline = 0;  // nanoseconds on the monotonic clock
    TimerNode* child = nullptr;
    TimerNode* previous = nullptr;  // the previous sibling, or the parent for a first child
    TimerNode* sibling = nullptr;
    bool inHeap = false;
    void* owner = nullptr;  // the record the node is embedded in
};

// An intrusive pairing heap of timers ordered by deadline: insert and remove in O(1)/O(log n) amortised,
// earliest deadline at the root.
class TimerHeap {
  public:
    bool empty() const { return root_ == nullptr; }
    TimerNode* top() const { return root_; }

    void insert(TimerNode& node);
    // Removes and returns the earliest timer (nullptr when empty).
    TimerNode* popMinimum();
    // Cuts a timer out wherever it sits; its children are merged back in. A node not in the heap is ignored.
    void remove(TimerNode& node);

  private:
    static TimerNode* meld(TimerNode* a, TimerNode* b);
    static TimerNode* mergePairs(TimerNode* first);

    TimerNode* root_ = nullptr;
};

}  // namespace vessa
