#include "encoders/segment_layout.h"

int SegmentLayout::segment_at(uint64_t offset) const {
  int low = 0;
  int high = count() - 1;
  // The first segment that ends after offset.
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (segment_end(middle) > offset) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}
