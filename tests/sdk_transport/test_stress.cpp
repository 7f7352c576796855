// Commands from several threads never interleave in the register window.
#include <thread>

#include "sdk_fixture.h"

TEST_P(StressTest, CommandsOfTwoThreadsNeverInterleave)
{
    constexpr int kRounds = 150;
    std::vector<uint8_t> stored(300);
    for (size_t i = 0; i < stored.size(); i++)
        stored[i] = static_cast<uint8_t>(i * 13 + 1);
    vdmodule_with([&](vdmodule_state &m) {
        std::copy(stored.begin(), stored.end(), m.flash.begin() + 0x4000);
        m.busy_rounds = 1; // every command waits a poll, widening the window for a mix-up
    });
    int write_fails = 0, read_fails = 0, wrong_reads = 0;
    std::thread writer([&] {
        for (int i = 0; i < kRounds; i++)
            write_fails += set_prop_image_params(3, i) != 0;
    });
    std::thread reader([&] {
        std::vector<uint8_t> got(300);
        for (int i = 0; i < kRounds; i++) {
            read_fails += spi_read(0x4000, 300, got.data()) != 0;
            wrong_reads += got != stored;
        }
    });
    writer.join();
    reader.join();
    EXPECT_EQ(write_fails, 0);
    EXPECT_EQ(read_fails, 0);
    EXPECT_EQ(wrong_reads, 0);

    // The module ran every command whole: the writer's values in order, the reader's pieces.
    std::vector<int> values;
    int pieces = 0;
    for (const auto &cmd : vdmodule_commands()) {
        if (cmd.word == 0xC314) {
            EXPECT_EQ(cmd.p16, 3);
            values.push_back(static_cast<int>(cmd.p1));
        } else if (cmd.word == 0x8201) {
            EXPECT_TRUE((cmd.arg == 0x4000 && cmd.length == 256) || (cmd.arg == 0x4100 && cmd.length == 44));
            pieces++;
        } else {
            ADD_FAILURE() << "unexpected command " << cmd.word;
        }
    }
    ASSERT_EQ(values.size(), static_cast<size_t>(kRounds));
    for (int i = 0; i < kRounds; i++)
        EXPECT_EQ(values[i], i);
    EXPECT_EQ(pieces, 2 * kRounds);

    // Each thread's accesses come in whole calls: a reader's run holds both pieces' data
    // reads, a writer's run starts with its header and ends with its status poll.
    auto accesses = vdmodule_accesses();
    size_t start = 0;
    while (start < accesses.size()) {
        size_t end = start;
        while (end < accesses.size() && accesses[end].thread == accesses[start].thread)
            end++;
        int data_reads = 0;
        for (size_t i = start; i < end; i++)
            data_reads += !accesses[i].write && accesses[i].reg == 0x1d08;
        bool reader_run = accesses[start].write && accesses[start].reg == 0x1d00;
        if (reader_run) {
            EXPECT_EQ(data_reads % 2, 0) << "at access " << start;
        } else {
            EXPECT_EQ(accesses[start].reg, 0x9d00) << "at access " << start;
            EXPECT_EQ(data_reads, 0);
        }
        EXPECT_FALSE(accesses[end - 1].write) << "at access " << end - 1;
        EXPECT_EQ(accesses[end - 1].reg, reader_run ? 0x1d08 : 0x0200) << "at access " << end - 1;
        start = end;
    }
}
