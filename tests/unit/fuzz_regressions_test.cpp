// Replays every input that fuzzing once failed on, under the test build's
// sanitizers, through the same driver the fuzz target uses.
#include <dirent.h>
#include <gtest/gtest.h>

#include "fuzz/drivers.h"

namespace {

// One saved input: the fuzz target's folder name and a file name inside it, which together give
// the file's path and pick the driver that replays it.
struct Saved {
    std::string target, name;
};

// Scans each target's folder under PAK_SOURCE_DIR/fuzz/regressions. A missing folder is skipped
// rather than failing, and names starting with '.' are dropped, which removes "." and "..". The
// order is whatever readdir gives.
std::vector<Saved> SavedInputs() {
    std::vector<Saved> out;
    std::string root = std::string(PAK_SOURCE_DIR) + "/fuzz/regressions";
    for (const char* target : {"fuzz_browse", "fuzz_delete", "fuzz_pack", "fuzz_delete_in_place", "fuzz_pack_in_place"}) {
        DIR* d = opendir((root + "/" + target).c_str());
        if (!d) continue;
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back({target, e->d_name});
        closedir(d);
    }
    return out;
}

class FuzzRegression : public testing::TestWithParam<Saved> {};

}  // namespace

// Each driver returns what its oracle found wrong, so an empty string means the input ran clean. A
// sanitizer report fails the test on its own.
TEST_P(FuzzRegression, RunsClean) {
    fixture::Bytes input;
    std::string path = std::string(PAK_SOURCE_DIR) + "/fuzz/regressions/" + GetParam().target + "/" + GetParam().name;
    ASSERT_TRUE(fixture::ReadFile(path, &input));
    Scratch scratch;
    const std::string& target = GetParam().target;
    std::string wrong;  // what an oracle found
    if (target == "fuzz_browse") wrong = fuzzdrive::Browse(scratch, input.data(), input.size());
    if (target == "fuzz_delete") wrong = fuzzdrive::Delete(scratch, input.data(), input.size());
    if (target == "fuzz_pack") wrong = fuzzdrive::Pack(scratch, input.data(), input.size());
    if (target == "fuzz_delete_in_place")
        wrong = fuzzdrive::Delete(scratch, input.data(), input.size(), fuzzdrive::Way::InPlace);
    if (target == "fuzz_pack_in_place")
        wrong = fuzzdrive::Pack(scratch, input.data(), input.size(), fuzzdrive::Way::InPlace);
    EXPECT_EQ(wrong, "");
}

// Test names may hold only letters, digits and '_'. For example, target "fuzz_pack" with file
// "crash-1.bin" becomes "fuzz_pack_crash_1_bin".
INSTANTIATE_TEST_SUITE_P(Saved, FuzzRegression, testing::ValuesIn(SavedInputs()),
                         [](const testing::TestParamInfo<Saved>& info) {
                             std::string n = info.param.target + "_" + info.param.name;
                             for (char& c : n)
                                 if (!isalnum((unsigned char)c)) c = '_';
                             return n;
                         });
