// Every test runs in a process of its own with its own device root; this removes it afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class RootCleanup : public ::testing::Environment {
public:
    void TearDown() override
    {
        const char *root = getenv("VR_ROOT");
        if (root && std::string(root).rfind("/tmp/vr_test_root.", 0) == 0) {
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        }
    }
};

[[maybe_unused]] ::testing::Environment *const cleanup = ::testing::AddGlobalTestEnvironment(new RootCleanup);

} // namespace
