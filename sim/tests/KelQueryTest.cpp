// The GPU utilization query of the simulated driver, over the forms sim/gpu_utilization takes.
#include <platform/kel.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include <sim/DevicePaths.h>

#include "TestEnv.h"

namespace {

// Checks kel_query_info for GPU utilization: which file contents count as a figure, which
// arguments are refused, and that a failed query leaves the output alone. The fixture opens one
// driver handle on the test's own device root, and the tests change the file beneath it between
// queries. Each check looks at both the result code and the output word, which is preset to a
// marker.
constexpr const char* kUtilization = oxa_sim::kGpuUtilization;
// No row expects this value, so any write to the output on a failed query is noticed.
constexpr uint32_t kUntouched = 0xdeadbeef;

class KelQuery : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(nullptr, mHandle); }
    // Runs even when SetUp's assertion fails, so it may pass null to kel_destroy, which accepts
    // it.
    void TearDown() override { kel_destroy(mHandle); }

    oxa_test::TestEnv mEnv;
    // Must stay declared after mEnv: members are initialized in order, and kel_create needs the
    // test's device root in place.
    void* mHandle = kel_create();
};

}  // namespace

TEST_F(KelQuery, ReadsTheUtilizationFile) {
    // The form is judged before the range: 4294967296 is one above UINT32_MAX and gives -ERANGE,
    // but with an x behind it -EINVAL. At most one line end is accepted, and a string of 100
    // digits is -EINVAL, not -ERANGE.
    const struct {
        const char* name;
        std::optional<std::string> content;  // nullopt: no file
        int result;
        uint32_t value;  // on success
    } rows[] = {
            {"missing", std::nullopt, -ENOENT, 0},
            {"empty", "", -EINVAL, 0},
            {"bare number", "40", 0, 40},
            {"echo's line end", "40\n", 0, 40},
            {"CRLF line end", "40\r\n", 0, 40},
            {"zero", "0\n", 0, 0},
            {"leading zeros", "007", 0, 7},
            {"largest", "4294967295\n", 0, UINT32_MAX},
            {"line end only", "\n", -EINVAL, 0},
            {"leading space", " 40", -EINVAL, 0},
            {"trailing space", "40 \n", -EINVAL, 0},
            {"two line ends", "40\n\n", -EINVAL, 0},
            {"not a number", "abc", -EINVAL, 0},
            {"trailing junk", "40x", -EINVAL, 0},
            {"plus sign", "+40", -EINVAL, 0},
            {"negative", "-1", -EINVAL, 0},
            {"one above largest", "4294967296", -ERANGE, 0},
            {"far above largest", "99999999999999999999\n", -ERANGE, 0},
            {"too large and junk", "4294967296x", -EINVAL, 0},
            {"longer than any figure", std::string(100, '1'), -EINVAL, 0},
    };
    // One handle for all rows: each query reads the file as it is now.
    for (const auto& row : rows) {
        if (row.content) {
            mEnv.writeFile(kUtilization, *row.content);
        } else {
            mEnv.removeFile(kUtilization);
        }
        uint32_t value = kUntouched;
        EXPECT_EQ(row.result, kel_query_info(mHandle, KEL_INFO_GPU_UTILIZATION, 4, &value))
                << row.name;
        EXPECT_EQ(row.result == 0 ? row.value : kUntouched, value) << row.name;
    }
}

TEST_F(KelQuery, RejectsBadArguments) {
    // A valid figure, so that a refusal below can only come from the one argument each row gets
    // wrong.
    mEnv.writeFile(kUtilization, "40\n");
    uint32_t value = kUntouched;
    const struct {
        const char* name;
        void* handle;
        uint32_t kind;
        uint32_t size;
        void* out;
    } rows[] = {
            {"null handle", nullptr, KEL_INFO_GPU_UTILIZATION, 4, &value},
            {"unknown kind", mHandle, 1, 4, &value},
            {"size too small", mHandle, KEL_INFO_GPU_UTILIZATION, 2, &value},
            {"size too large", mHandle, KEL_INFO_GPU_UTILIZATION, 8, &value},
            {"null output", mHandle, KEL_INFO_GPU_UTILIZATION, 4, nullptr},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(-EINVAL, kel_query_info(row.handle, row.kind, row.size, row.out)) << row.name;
        EXPECT_EQ(kUntouched, value) << row.name;
    }
}

TEST_F(KelQuery, AFifoInPlaceOfTheFileDoesNotHang) {
    // A plain blocking open for reading would wait here for a writer that never comes.
    ASSERT_EQ(0, mkfifo(mEnv.device(kUtilization).c_str(), 0600));
    uint32_t value = kUntouched;
    EXPECT_EQ(-EINVAL, kel_query_info(mHandle, KEL_INFO_GPU_UTILIZATION, 4, &value));
}
