// Lookup, set and print over the entries of the data area.
#include <gtest/gtest.h>

#include "env/env.h"
#include "env_fixture.h"
#include "sim/sim.h"

namespace env_test {
namespace {

constexpr size_t kCapacity = kCopy - 5;

// Loads a camera whose copy 2 holds `copy` (copy 1 blank, so copy 2 is current).
struct Loaded {
    Camera cam;
    explicit Loaded(const std::string& copy)
        : cam({"nand", make_device(std::string(kCopy, '\xff'))}, {"nand", make_device(copy)}) {
        EXPECT_EQ(hs_env_load(), 0);
    }
    ~Loaded() { hs_env_free(); }
};

TEST(EnvLookup, MatchesWholeNamesOnly) {
    Loaded env(make_copy({"bootargs=a b", "bootcmd=x=y", "sn=", "bootargs=second"}, 1));
    struct Case {
        const char* name;
        const char* value;  // nullptr: not found
    } cases[] = {
        {"bootargs", "a b"},    {"bootcmd", "x=y"},   {"sn", ""},    {"boot", nullptr},
        {"bootargsx", nullptr}, {"bootarg", nullptr}, {"", nullptr}, {"b", nullptr},
    };
    for (const Case& c : cases) {
        const char* got = hs_getenv(c.name);
        if (c.value == nullptr) {
            EXPECT_EQ(got, nullptr) << c.name;
        } else {
            ASSERT_NE(got, nullptr) << c.name;
            EXPECT_STREQ(got, c.value) << c.name;
        }
    }
}

TEST(EnvSet, MovesTheVariableToTheEndAndSavesIt) {
    Loaded env(make_copy({"a=1", "b=2", "c=3"}, 1));
    EXPECT_EQ(hs_setenv("a", "10"), 0);
    EXPECT_EQ(hs_setenv("sn", ""), 0);
    EXPECT_EQ(hs_setenv("c", "30"), 0);
    const std::vector<std::string> expected = {"b=2", "a=10", "sn=", "c=30"};
    EXPECT_EQ(entries_of(env.cam.device(1)), expected);
    EXPECT_EQ(entries_of(env.cam.device(2)), expected);
    ASSERT_NE(hs_getenv("sn"), nullptr);
    EXPECT_STREQ(hs_getenv("sn"), "");
    std::string out = stdout_of([] { EXPECT_EQ(hs_printenv(), 0); });
    EXPECT_EQ(out, "b=2\na=10\nsn=\nc=30\n");
}

TEST(EnvSet, ReplacesEveryEntryOfADuplicatedName) {
    // Only a damaged environment holds a name twice; the set must still be what a lookup
    // and the boot loader find afterwards.
    Loaded env(make_copy({"a=1", "b=2", "a=old", "c=3", "a=older"}, 1));
    EXPECT_EQ(hs_setenv("a", "new"), 0);
    EXPECT_STREQ(hs_getenv("a"), "new");
    const std::vector<std::string> expected = {"b=2", "c=3", "a=new"};
    EXPECT_EQ(entries_of(env.cam.device(1)), expected);
    EXPECT_EQ(entries_of(env.cam.device(2)), expected);
}

TEST(EnvSet, EmptyEnvironmentStartsAtTheBeginning) {
    // One NUL, then stray bytes: the environment is empty however the rest looks.
    std::string copy = make_copy({}, 1, true, 'q');
    copy[6] = 'q';
    Loaded env(seal(copy));
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(hs_printenv(), 0); }), "");
    EXPECT_EQ(hs_setenv("ethaddr", "00:11"), 0);
    EXPECT_STREQ(hs_getenv("ethaddr"), "00:11");
    EXPECT_EQ(entries_of(env.cam.device(1)), std::vector<std::string>{"ethaddr=00:11"});
}

// An environment of "keep=1" and a pad entry sized so that `room` bytes follow the end.
std::string copy_with_room(size_t room) {
    const size_t used = 7 + 1;                         // "keep=1\0" and the end marker
    const size_t pad_entry = kCapacity - room - used;  // "pad=...\0"
    return make_copy({"keep=1", "pad=" + std::string(pad_entry - 5, 'p')}, 1);
}

TEST(EnvSet, ExactFitSucceedsAndOneMoreByteOverflows) {
    // Room counts from the end marker: the new entry starts on it.
    const size_t room = 100 + 1;
    {
        Loaded env(copy_with_room(room - 1));
        // "new=" + value + NUL + end marker == room
        EXPECT_EQ(hs_setenv("new", std::string(room - 6, 'v').c_str()), 0);
        const std::string c1 = env.cam.device(1);
        EXPECT_EQ(c1[kCopy - 1], '\0');
        EXPECT_EQ(c1[kCopy - 2], '\0');
        EXPECT_EQ(c1[kCopy - 3], 'v');
        EXPECT_EQ(entries_of(c1).back(), "new=" + std::string(room - 6, 'v'));
    }
    {
        Loaded env(copy_with_room(room - 1));
        const std::string before1 = env.cam.device(1);
        const std::string before2 = env.cam.device(2);
        // Replacing "keep" frees its 7 bytes, and "keep=" with the two NULs takes 7:
        // a value of room bytes fits exactly, one more does not.
        const std::string value(room + 1, 'v');
        std::string err = stderr_of([&] { EXPECT_EQ(hs_setenv("keep", value.c_str()), -1); });
        EXPECT_EQ(err, "Error: environment overflow, \"keep\" deleted\n");
        // The room is checked before the old entry goes: it stays, in memory and on flash.
        EXPECT_STREQ(hs_getenv("keep"), "1");
        EXPECT_EQ(env.cam.device(1), before1);
        EXPECT_EQ(env.cam.device(2), before2);
        // The next set that succeeds saves the old value with it.
        EXPECT_EQ(hs_setenv("z", "1"), 0);
        const std::vector<std::string> entries = entries_of(env.cam.device(1));
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0], "keep=1");
        EXPECT_EQ(entries[2], "z=1");
        EXPECT_TRUE(crc_good(env.cam.device(1)));
    }
}

TEST(EnvWalk, UnterminatedEntryStopsTheWalk) {
    // "a=1", then bytes without a NUL up to the end of the data area; and a variant
    // whose last entry ends on the very last byte, leaving no room for the end marker.
    std::string open_end = make_copy({"a=1"}, 1, true, 'x');
    open_end[5 + 4] = 'x';
    const std::string no_marker = make_copy({"a=1", "b=" + std::string(kCapacity - 4 - 3, 'x')}, 1);
    for (const std::string& copy : {seal(open_end), seal(no_marker)}) {
        Loaded env(copy);
        const std::string before1 = env.cam.device(1);
        const std::string before2 = env.cam.device(2);
        std::string err = stderr_of([] { EXPECT_STREQ(hs_getenv("a"), "1"); });
        EXPECT_EQ(err, "");
        err = stderr_of([] { EXPECT_EQ(hs_getenv("nope"), nullptr); });
        EXPECT_EQ(err, "## Error: environment not terminated\n");
        std::string out;
        err = stderr_of([&] { out = stdout_of([] { EXPECT_EQ(hs_printenv(), -1); }); });
        EXPECT_EQ(out.substr(0, 4), "a=1\n");
        EXPECT_EQ(err, "## Error: environment not terminated\n");
        err = stderr_of([] { EXPECT_EQ(hs_setenv("a", "2"), -1); });
        EXPECT_EQ(err, "## Error: environment not terminated\n");
        EXPECT_STREQ(hs_getenv("a"), "1");
        EXPECT_EQ(env.cam.device(1), before1);
        EXPECT_EQ(env.cam.device(2), before2);
    }
}

TEST(EnvSet, RefusesNamesThatCannotBeReadBack) {
    Loaded env(make_copy({"a=1"}, 1));
    const std::string before = env.cam.device(1);
    for (const char* name : {"", "a=b"}) {
        std::string err = stderr_of([&] { EXPECT_EQ(hs_setenv(name, "v"), -1); });
        EXPECT_EQ(err, std::string("Error: bad variable name \"") + name + "\"\n");
    }
    EXPECT_EQ(env.cam.device(1), before);
    EXPECT_STREQ(hs_getenv("a"), "1");
}

TEST(EnvSetMany, ChangesAllVariablesInOneSaveOrNone) {
    Loaded env(make_copy({"bootargs=fs1", "bootcmd=ker1", "sn=7"}, 1));
    const uint64_t changes = sim::flash_changes();
    const EnvAssignment both[] = {{"bootargs", "fs2"}, {"bootcmd", "ker2"}};
    EXPECT_EQ(env::set_many(both, 2), 0);
    // One save: each copy's block erased (4 blocks of 128 KiB) and its 256 pages written.
    EXPECT_EQ(sim::flash_changes() - changes, 2u * (4 + 256));
    const std::vector<std::string> expected = {"sn=7", "bootargs=fs2", "bootcmd=ker2"};
    EXPECT_EQ(entries_of(env.cam.device(1)), expected);
    EXPECT_EQ(entries_of(env.cam.device(2)), expected);

    const std::string before = env.cam.device(1);
    const std::string huge(kCapacity, 'h');
    const EnvAssignment failing[] = {{"bootargs", "fs1"}, {"bootcmd", huge.c_str()}};
    std::string err = stderr_of([&] { EXPECT_EQ(env::set_many(failing, 2), -1); });
    EXPECT_EQ(err, "Error: environment overflow, \"bootcmd\" deleted\n");
    EXPECT_EQ(env.cam.device(1), before);
    EXPECT_STREQ(hs_getenv("bootargs"), "fs2");  // the set that fitted is undone as well
}

TEST(EnvSetMany, FitsExactlyWhenTheSameSetsOneByOneWould) {
    // With `room` bytes free, each batch either does what hs_setenv would do one variable
    // at a time, or, where one of those sets would not fit, changes nothing at all.
    const size_t room = 101;
    const std::string exact(room, 'v');         // "keep=" and two NULs: exactly the room
    const std::string too_long(room + 1, 'v');  // one byte more
    const std::string kRemove = "<removed>";    // stands for a null value
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> sets;
        const char* overflows;  // the variable the overflow message names, or nullptr
    } cases[] = {
        {"replacing frees the old entry first", {{"keep", exact}}, nullptr},
        {"one byte more", {{"keep", too_long}}, "keep"},
        {"an earlier set takes the room", {{"a", "1"}, {"keep", exact}}, "keep"},
        {"a name set twice frees its first entry", {{"keep", exact}, {"keep", "2"}}, nullptr},
        {"the second value of a name is too long", {{"keep", "1"}, {"keep", too_long}}, "keep"},
        {"a removal frees room", {{"pad", kRemove}, {"keep", too_long}}, nullptr},
        {"a removed name set again", {{"keep", kRemove}, {"keep", exact}}, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<EnvAssignment> vars;
        for (const auto& [name, value] : c.sets) {
            vars.push_back({name.c_str(), value == kRemove ? nullptr : value.c_str()});
        }
        Loaded env(copy_with_room(room - 1));
        const std::string before = stdout_of([] { hs_printenv(); });
        const std::string before1 = env.cam.device(1);
        std::string err = stderr_of(
            [&] { EXPECT_EQ(env::set_many(vars.data(), vars.size()), c.overflows ? -1 : 0); });
        const std::string after = stdout_of([] { hs_printenv(); });
        if (c.overflows != nullptr) {
            EXPECT_EQ(err,
                      std::string("Error: environment overflow, \"") + c.overflows + "\" deleted\n")
                << c.name;
            EXPECT_EQ(after, before) << c.name;
            EXPECT_EQ(env.cam.device(1), before1) << c.name;
            continue;
        }
        EXPECT_EQ(err, "") << c.name;
        // The same sets one by one on the same environment.
        Loaded one_by_one(copy_with_room(room - 1));
        for (const EnvAssignment& v : vars) {
            EXPECT_EQ(hs_setenv(v.name, v.value), 0) << c.name;
        }
        EXPECT_EQ(stdout_of([] { hs_printenv(); }), after) << c.name;
    }
}

TEST(EnvSetMany, AVariableWithoutAValueIsRemovedInTheSameSave) {
    Loaded env(make_copy({"ker2=a", "bootcmd=ker1", "fs2=b", "ker2=dup"}, 1));
    const uint64_t changes = sim::flash_changes();
    const EnvAssignment removals[] = {{"ker2", nullptr}, {"fs2", nullptr}, {"none", nullptr}};
    EXPECT_EQ(env::set_many(removals, 3), 0);
    EXPECT_EQ(sim::flash_changes() - changes, 2u * (4 + 256));
    EXPECT_EQ(entries_of(env.cam.device(1)), std::vector<std::string>{"bootcmd=ker1"});
    EXPECT_EQ(entries_of(env.cam.device(2)), std::vector<std::string>{"bootcmd=ker1"});
    EXPECT_EQ(hs_getenv("ker2"), nullptr);
}

}  // namespace
}  // namespace env_test
