// Who takes a place when every place is taken: every kind of place against every kind of
// newcomer, and the waiting room of newcomers that found no place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/m_places.h"

namespace {

using S = place_state;
using V = place_verdict;

struct choice_row {
    const char *name;
    std::vector<place_holder> held;
    const char *newcomer;
    bool asked;
    V verdict;
    size_t index; // the place that gives way (take)
    size_t held_by_it;
};

// Four places; the orders differ in every row, so that a choice by the wrong order shows.
const std::vector<choice_row> kRows = {
    {"a place free: even a silent newcomer takes it", {{"a", S::heard, 5}, {"b", S::heard, 3}, {"c", S::fresh, 4}},
     "d", false, V::free, 0, 0},
    {"a silent newcomer takes no hung-up place",
     {{"a", S::gone, 5}, {"b", S::heard, 3}, {"c", S::heard, 4}, {"d", S::heard, 1}}, "e", false, V::wait, 0, 0},
    {"a silent newcomer takes no silent place",
     {{"a", S::heard, 5}, {"b", S::silent, 3}, {"c", S::silent, 4}, {"d", S::heard, 1}}, "e", false, V::wait, 0, 0},
    {"a silent newcomer of the address holding most waits too",
     {{"a", S::heard, 5}, {"a", S::heard, 3}, {"a", S::fresh, 4}, {"b", S::heard, 1}}, "a", false, V::wait, 0, 0},
    {"hung up first, before an older silent one, whatever the address",
     {{"a", S::silent, 1}, {"b", S::gone, 9}, {"c", S::heard, 2}, {"a", S::heard, 0}}, "c", true, V::take, 1, 1},
    {"of two hung up, the lowest order", {{"a", S::gone, 7}, {"b", S::gone, 6}, {"c", S::heard, 2}, {"d", S::heard, 0}},
     "e", true, V::take, 1, 1},
    {"silent ones go whatever their address, the oldest",
     {{"a", S::heard, 0}, {"b", S::silent, 8}, {"c", S::silent, 7}, {"d", S::heard, 1}}, "a", true, V::take, 2, 1},
    {"of the address holding most: fresh before lapsed before heard",
     {{"p", S::heard, 0}, {"p", S::lapsed, 5}, {"p", S::fresh, 9}, {"q", S::lapsed, 1}}, "r", true, V::take, 2, 3},
    {"of the address holding most: lapsed before heard",
     {{"p", S::heard, 0}, {"p", S::lapsed, 5}, {"p", S::heard, 9}, {"q", S::lapsed, 1}}, "r", true, V::take, 1, 3},
    {"of the address holding most: the heard one with the lowest order",
     {{"p", S::heard, 6}, {"q", S::heard, 1}, {"p", S::heard, 2}, {"p", S::heard, 4}}, "r", true, V::take, 2, 3},
    {"two addresses holding most: the one whose place goes first",
     {{"p", S::heard, 6}, {"q", S::heard, 3}, {"p", S::heard, 5}, {"q", S::heard, 4}}, "r", true, V::take, 1, 2},
    {"none holds more than the newcomer's address: its own goes",
     {{"p", S::heard, 1}, {"p", S::heard, 2}, {"q", S::heard, 3}, {"q", S::heard, 0}}, "q", true, V::take, 3, 2},
    {"the newcomer's own address holds most: its own goes",
     {{"q", S::heard, 7}, {"p", S::lapsed, 0}, {"q", S::heard, 5}, {"q", S::heard, 6}}, "q", true, V::take, 2, 3},
    {"every address holding one, each keeping its pace: refused",
     {{"a", S::heard, 0}, {"b", S::heard, 1}, {"c", S::heard, 2}, {"d", S::heard, 3}}, "e", true, V::refuse, 0, 0},
    {"every address holding one: only a place off its pace goes",
     {{"a", S::heard, 0}, {"b", S::lapsed, 4}, {"c", S::lapsed, 2}, {"d", S::heard, 1}}, "e", true, V::take, 2, 1},
    {"every address holding one: a fresh one is no lapsed one",
     {{"a", S::heard, 0}, {"b", S::fresh, 4}, {"c", S::heard, 2}, {"d", S::heard, 1}}, "e", true, V::refuse, 0, 0},
    {"kept places never go: refused though their address holds most",
     {{"a", S::kept, 0}, {"a", S::kept, 1}, {"a", S::kept, 2}, {"a", S::kept, 3}}, "b", true, V::refuse, 0, 0},
    {"kept places count for their address: its other place goes",
     {{"a", S::kept, 0}, {"a", S::kept, 1}, {"a", S::heard, 9}, {"b", S::heard, 3}}, "c", true, V::take, 2, 3},
};

TEST(Places, EveryKindOfPlaceAgainstEveryKindOfNewcomer)
{
    for (const choice_row &row : kRows) {
        SCOPED_TRACE(row.name);
        place_choice c = places_choose(row.held, 4, row.newcomer, row.asked);
        EXPECT_EQ(c.verdict, row.verdict);
        if (row.verdict == V::take) {
            EXPECT_EQ(c.index, row.index);
            EXPECT_EQ(c.held, row.held_by_it);
        }
    }
}

// Many addresses, one place each, the newcomer from yet another: only hung-up, silent and lapsed
// places go, and only to a newcomer that has asked.
TEST(Places, ManyAddressesOneEach)
{
    std::vector<std::string> names;
    for (int i = 0; i < 32; i++)
        names.push_back("10.0.0." + std::to_string(i));
    for (S kind : {S::gone, S::silent, S::fresh, S::lapsed, S::heard, S::kept}) {
        std::vector<place_holder> held;
        for (int i = 0; i < 32; i++)
            held.push_back({names[i], i == 17 ? kind : S::heard, 100 - i});
        bool goes = kind == S::gone || kind == S::silent || kind == S::lapsed;
        SCOPED_TRACE(static_cast<int>(kind));
        EXPECT_EQ(places_choose(held, 32, "10.0.1.1", false).verdict, V::wait);
        place_choice c = places_choose(held, 32, "10.0.1.1", true);
        EXPECT_EQ(c.verdict, goes ? V::take : V::refuse);
        if (goes) {
            EXPECT_EQ(c.index, 17u);
        }
    }
}

TEST(Places, TheWaitingRoom)
{
    places_waiting room(3);
    EXPECT_EQ(room.add({11, "a", 1, false, false}), -1);
    EXPECT_FALSE(room.asked_waiting());
    EXPECT_EQ(room.add({12, "b", 2, true, true}), -1);
    EXPECT_TRUE(room.asked_waiting());
    EXPECT_EQ(room.add({13, "c", 3, false, false}), -1);
    // Full: one that has not asked goes first, the one waiting longest.
    EXPECT_EQ(room.add({14, "d", 4, true, true}), 11);
    EXPECT_EQ(room.add({15, "e", 5, true, true}), 13);
    // Every one has asked, each address waiting with one: the newcomer goes.
    EXPECT_EQ(room.add({16, "f", 6, false, false}), 16);
    EXPECT_EQ(room.add({17, "g", 7, true, true}), 17);
    // An address waiting with more than the newcomer's gives its latest up.
    places_waiting party(3);
    EXPECT_EQ(party.add({21, "p", 1, true, true}), -1);
    EXPECT_EQ(party.add({22, "p", 2, true, true}), -1);
    EXPECT_EQ(party.add({23, "q", 3, true, true}), -1);
    EXPECT_EQ(party.add({24, "r", 4, true, true}), 22);
    std::vector<int> left;
    for (const place_waiter &w : party.list())
        left.push_back(w.fd);
    EXPECT_EQ(left, (std::vector<int>{21, 23, 24})) << "the waiting keep their order";
}

} // namespace
