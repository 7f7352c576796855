// The shared-memory mailbox from this program's side: what it writes for the agent. Runs in an
// IPC namespace of its own, so key 1234 meets no other program.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "socket/client.h"
#include "support/test_private_ns.h"
#include "support/test_process.h"
#include "support/test_root.h"

using namespace std::chrono_literals;

TEST(AgentShm, WritesForTheAgentCopyFourTextBytesAtMost)
{
    test_root();
    ASSERT_EQ(test_private_ipc(), "");
    set_shm_data(5, 6, "early"); // before the block is attached: nothing, and no fault
    agent_shm_server_start();

    int id = -1;
    ASSERT_TRUE(test_wait_for([&] { return (id = shmget(AGENT_SHM_KEY, sizeof(shm_msg), 0)) >= 0; }, 20s));
    auto *block = static_cast<shm_msg *>(shmat(id, nullptr, 0));
    ASSERT_NE(block, reinterpret_cast<shm_msg *>(-1));
    // The server empties the block once when it starts: a write stands once it reads 2.
    ASSERT_TRUE(test_wait_for(
        [&] {
            set_shm_data(5, 6, "ab");
            std::this_thread::sleep_for(20ms);
            return block->flag == 2;
        },
        20s));

    struct Case {
        const char *text;
        std::string want; // the text field's first bytes
    };
    const Case cases[] = {
        {"abcdefgh", std::string("abcd\0xx", 7)},
        {"ab", std::string("ab\0xxxx", 7)},
        {"", std::string("\0xxxxxx", 7)},
        {nullptr, std::string("\0xxxxxx", 7)},
    };
    int type = 100;
    for (const auto &c : cases) {
        memset(block->text, 'x', sizeof(block->text));
        ++type;
        set_shm_data(type, -type, c.text);
        EXPECT_EQ(block->flag, 2);
        EXPECT_EQ(block->type, type);
        EXPECT_EQ(block->data, -type);
        EXPECT_EQ(std::string(block->text, 7), c.want) << (c.text ? c.text : "(none)");
    }
    shmdt(block);
    shmctl(id, IPC_RMID, nullptr);
}
