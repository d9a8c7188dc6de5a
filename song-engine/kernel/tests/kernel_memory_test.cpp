// The kernel's capture rings are resident from creation on: the render thread writes them from
// its first cycle, and a page fault there costs it the time of a period at small buffer sizes.
#include "kernel_record.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

// Pages of [memory, memory + bytes) that are not resident.
size_t missingPages(const void *memory, size_t bytes) {
    const auto pageBytes = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(memory) & ~(pageBytes - 1);
    const size_t length = reinterpret_cast<uintptr_t>(memory) + bytes - start;
    std::vector<unsigned char> resident((length + pageBytes - 1) / pageBytes);
    if (mincore(reinterpret_cast<void *>(start), length, resident.data()) != 0) return resident.size();
    size_t missing = 0;
    for (const unsigned char page : resident) missing += (page & 1) == 0 ? 1 : 0;
    return missing;
}

TEST(KernelMemory, EveryCaptureRingPageIsResidentOnceTheKernelIsMade) {
    rv_kernel *kernel = rv_create(48'000);
    ASSERT_NE(kernel, nullptr);
    for (int row = 0; row < rv::kRows; ++row) {
        EXPECT_EQ(missingPages(kernel->ring_channels[row][0], rv::kRingFrames * sizeof(float)), 0u) << row;
        EXPECT_EQ(missingPages(kernel->ring_channels[row][1], rv::kRingFrames * sizeof(float)), 0u) << row;
        EXPECT_EQ(missingPages(kernel->ring_times[row], rv::kRingFrames * sizeof(int64_t)), 0u) << row;
    }
    rv_destroy(kernel);
}

}  // namespace
