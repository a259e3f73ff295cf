// Readers are freed at their release, and those never released when the mount ends.
#include "fs/open_readers.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class CountedReader final : public Reader {
 public:
  explicit CountedReader(int& freed) : freed(freed) {}
  ~CountedReader() override { ++freed; }
  int64_t read(char*, int64_t, uint64_t) override { return 0; }

 private:
  int& freed;
};

TEST(OpenReaders, AReleaseFreesItsReaderAndTheEndFreesTheRest) {
  OpenReaders readers;
  int freed = 0;
  const uint64_t first = readers.add(std::make_unique<CountedReader>(freed));
  const uint64_t second = readers.add(std::make_unique<CountedReader>(freed));
  readers.add(std::make_unique<CountedReader>(freed));
  EXPECT_NE(first, second);
  EXPECT_EQ(reinterpret_cast<Reader*>(first)->read(nullptr, 0, 0), 0) << "a handle is the reader";

  readers.remove(first);
  EXPECT_EQ(freed, 1);
  readers.remove(first);  // released twice: nothing more happens
  EXPECT_EQ(freed, 1);

  readers.clear();
  EXPECT_EQ(freed, 3);
}

}  // namespace
